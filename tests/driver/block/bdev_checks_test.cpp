// The checks of the block request path: request sizes, chain lengths,
// ranges of units and of the device, unit quotas, atomic chains, and the
// sector sizes a card can be formatted and attached with.
#include <gtest/gtest.h>

#include <vector>

#include "bdev_card_fixture.h"

namespace qvo::driver::test {
namespace {

struct chain {
    std::vector<kqvo_bio*> bios;
    std::vector<std::vector<std::uint8_t>> buffers;
};

struct bdev_checks : bdev_card {
    // A synchronous chain of `count` requests of `sectors` each on `to`.
    int run_chain(bdev_disk* to, std::uint8_t command, std::uint64_t lba, std::uint64_t sectors,
                  unsigned count, std::uint32_t flags = 0) {
        chain c;
        for (unsigned i = 0; i < count; ++i) {
            kqvo_bio* bio;
            if (int rc = bdev_ioctx_alloc(to->pool, to, &bio); rc != 0) return rc;
            bio->command = command;
            bio->flags = flags | (i == 0 ? KQVO_BIO_SYNC : 0);
            bio->address = lba + i * sectors;
            bio->length = sectors;
            // Requests longer than one request carries are refused before
            // their data is looked at.
            if ((command == KQVO_BIO_CMD_READ || command == KQVO_BIO_CMD_WRITE) && sectors != 0 &&
                sectors <= bdev_max_request_sectors(to)) {
                c.buffers.push_back(pattern(bio->address, sectors, 5));
                EXPECT_EQ(kqvo_bio_map_buffer(bio, c.buffers.back().data(),
                                              static_cast<std::uint32_t>(c.buffers.back().size())),
                          0);
            }
            if (!c.bios.empty()) c.bios.back()->next = bio;
            c.bios.push_back(bio);
        }
        kqvo_bio* head = c.bios.front();
        const int rc = bdev_submit_bio(head);
        if (rc == -28 || rc == -16) bdev_bio_complete(head, head->status);
        const int status = bdev_bio_wait(head);
        bdev_bio_release(head);
        return status;
    }
    static bool over(bdev_disk*) { return quota_exceeded; }
    bdev_disk* unit_disk(std::uint64_t base, std::uint64_t length) {
        bdev_unit_view v{"unit0", this, base, length, sector(), 1, 0, nullptr, over};
        bdev_disk* d = nullptr;
        EXPECT_EQ(bdev_unit_disk_create(disk(), v, &d), 0);
        units.push_back(d);
        return d;
    }
    void TearDown() override {
        for (bdev_disk* d : units) bdev_unit_disk_destroy(d);
        quota_exceeded = false;
        bdev_card::TearDown();
    }
    std::vector<bdev_disk*> units;
    static inline bool quota_exceeded = false;
};

TEST_F(bdev_checks, requests_outside_the_rules_are_refused_with_their_errors) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    bdev_disk* unit = unit_disk(2048, 4096);
    struct row {
        const char* what;
        bdev_disk* to;
        std::uint8_t command;
        std::uint64_t lba, sectors;
        unsigned count;
        int expected;
    } const rows[] = {
        {"a write of 2048 sectors", disk(), KQVO_BIO_CMD_WRITE, 0, 2048, 1, 0},
        {"a write of 2049 sectors", disk(), KQVO_BIO_CMD_WRITE, 0, 2049, 1, -22},
        {"a chain of 256 requests", disk(), KQVO_BIO_CMD_WRITE, 10000, 1, 256, 0},
        {"a chain of 257 requests", disk(), KQVO_BIO_CMD_WRITE, 10000, 1, 257, -22},
        {"a unit write ending at the unit's end", unit, KQVO_BIO_CMD_WRITE, 4095, 1, 1, 0},
        {"a unit write one sector past its end", unit, KQVO_BIO_CMD_WRITE, 4095, 2, 1, -5},
        {"a unit read past its end", unit, KQVO_BIO_CMD_READ, 4000, 100, 1, -5},
        {"a unit trim past its end", unit, KQVO_BIO_CMD_TRIM, 4096, 1, 1, -5},
        {"a device write past the exposed sectors", disk(), KQVO_BIO_CMD_WRITE, 999999, 2, 1, -5},
        {"a device read past the exposed sectors", disk(), KQVO_BIO_CMD_READ, 1000000, 1, 1, -5},
    };
    for (const row& r : rows)
        EXPECT_EQ(run_chain(r.to, r.command, r.lba, r.sectors, r.count), r.expected) << r.what;
    EXPECT_TRUE(logged("Invalid request size: 2049"));
    EXPECT_TRUE(logged("Bio chain count exceeds the max count (256) supported."));
    // What the unit wrote landed at its base.
    EXPECT_EQ(read(2048 + 4095, 1), pattern(4095, 1, 5));
}

TEST_F(bdev_checks, a_unit_over_its_quota_refuses_writes_but_not_reads_trims_or_flushes) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    bdev_disk* unit = unit_disk(0, 1000);
    quota_exceeded = true;
    EXPECT_EQ(run_chain(unit, KQVO_BIO_CMD_WRITE, 0, 1, 1), -122);
    EXPECT_EQ(run_chain(unit, KQVO_BIO_CMD_READ, 0, 1, 1), 0);
    EXPECT_EQ(run_chain(unit, KQVO_BIO_CMD_TRIM, 0, 1, 1), 0);
    EXPECT_EQ(run_chain(unit, KQVO_BIO_CMD_FLUSH, 0, 0, 1), 0);
    quota_exceeded = false;
    EXPECT_EQ(run_chain(unit, KQVO_BIO_CMD_WRITE, 0, 1, 1), 0);
}

TEST_F(bdev_checks, a_4096_byte_format_refuses_writes_longer_than_one_request_carries) {
    ASSERT_EQ(format(4096, 100000), 0);
    ASSERT_EQ(attach(), 0);
    const std::uint64_t most = bdev_max_request_sectors(disk());
    EXPECT_EQ(run_chain(disk(), KQVO_BIO_CMD_WRITE, 0, most, 1), 0);
    EXPECT_EQ(run_chain(disk(), KQVO_BIO_CMD_WRITE, 0, most + 1, 1), -7);
}

TEST_F(bdev_checks, an_atomic_chain_on_a_format_without_atomic_writes_is_refused_every_time) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    EXPECT_EQ(run_chain(disk(), KQVO_BIO_CMD_WRITE, 0, 1, 2, KQVO_BIO_ATOMIC), -22);
    EXPECT_EQ(run_chain(disk(), KQVO_BIO_CMD_WRITE, 0, 1, 2, KQVO_BIO_ATOMIC), -22);
    int printed = 0;
    for (const auto& r : qvo::kernel::trace_capture_for_test())
        printed += r.text.find("Atomic write attempt on device not formatted") != std::string::npos;
    EXPECT_EQ(printed, 1);
}

TEST_F(bdev_checks, an_empty_chain_completes_at_once_and_leaves_nothing_in_flight) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    for (std::uint8_t command : {KQVO_BIO_CMD_READ, KQVO_BIO_CMD_WRITE, KQVO_BIO_CMD_TRIM})
        EXPECT_EQ(run_chain(disk(), command, 0, 0, 1), 0);
    EXPECT_EQ(run_chain(disk(), 9, 0, 1, 1), -22);
    EXPECT_TRUE(logged("Unknown bio"));
    EXPECT_EQ(disk()->stats.reads_in_flight + disk()->stats.writes_in_flight +
                  disk()->stats.trims_in_flight,
              0u);
}

struct attach_sizes : bdev_card, ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(attach_sizes, every_sector_size_from_512_to_4096_formats_attaches_and_holds_data) {
    const std::uint32_t size = GetParam();
    ASSERT_EQ(format(size, 50000), 0);
    ASSERT_EQ(attach(), 0);
    ASSERT_EQ(write(7, pattern(7, 3, 1)), 0);
    EXPECT_EQ(read(7, 3), pattern(7, 3, 1));
}

INSTANTIATE_TEST_SUITE_P(sizes, attach_sizes, ::testing::Values(512u, 1024u, 2048u, 4096u));

TEST_F(bdev_card, sector_sizes_outside_512_to_4096_are_refused_by_the_format) {
    // A card of its own, whose media no other test of this process formatted.
    description.board_serial = "1416G0199";
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    for (std::uint32_t size : {256u, 768u, 8192u}) EXPECT_EQ(format(size, 50000), -22) << size;
    EXPECT_EQ(attach(), -22) << "the card was never formatted";
    EXPECT_TRUE(logged("Please run qvo-format."));
}

}  // namespace
}  // namespace qvo::driver::test

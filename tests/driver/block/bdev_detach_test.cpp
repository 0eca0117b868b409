// Detach with its metadata checkpoint and the next attach: every block
// written before reads back after the checkpoint is loaded (and after the
// card starts again over its media), units come back with their
// descriptors, and the cases that must not save or must refuse do so.
#include <gtest/gtest.h>

#include <vector>

#include "bdev_card_fixture.h"
#include "driver/block/bdev_detach.h"
#include "driver/block/bdev_state.h"
#include "driver/block/vsu.h"
#include "driver/ftl/lrbtree.h"

namespace qvo::driver::test {
namespace {

struct bdev_detach_card : bdev_card {
    struct piece {
        std::uint64_t lba, count;
        std::uint8_t seed;
    };
    // Writes the pieces, some overwritten and one trimmed, as data to find
    // again.
    void write_pieces() {
        for (const piece& p : pieces) ASSERT_EQ(write(p.lba, pattern(p.lba, p.count, p.seed)), 0);
        ASSERT_EQ(write(100, pattern(100, 8, 77)), 0);  // overwrites part of the third piece
        ASSERT_EQ(trim(30, 2), 0);
    }
    void expect_pieces() {
        for (const piece& p : pieces) {
            std::vector<std::uint8_t> want = pattern(p.lba, p.count, p.seed);
            if (p.lba == 100) {
                const auto over = pattern(100, 8, 77);
                std::copy(over.begin(), over.end(), want.begin());
            }
            if (p.lba == 20)
                std::fill(want.begin() + 10 * sector(), want.begin() + 12 * sector(), 0);
            EXPECT_EQ(read(p.lba, p.count), want) << p.lba;
        }
    }
    const std::vector<piece> pieces = {{0, 1, 1}, {20, 40, 2}, {100, 64, 3}, {999990, 10, 4}};
};

TEST_F(bdev_detach_card, a_clean_detach_saves_a_checkpoint_that_the_next_attach_loads) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    ASSERT_NO_FATAL_FAILURE(write_pieces());
    ASSERT_EQ(bdev_detach(nd(), 0), 0);
    EXPECT_TRUE(logged("Writing metadata starting at EB"));
    EXPECT_EQ(inst(), nullptr);

    qvo::kernel::trace_capture_clear_for_test();
    ASSERT_EQ(attach(), 0);
    EXPECT_TRUE(logged("Found metadata in EBs"));
    EXPECT_FALSE(logged("re-scanning log"));
    EXPECT_TRUE(inst()->flags.load() & BDEV_FLAG_FRESH_METADATA);
    ASSERT_NO_FATAL_FAILURE(expect_pieces());

    // Written after a load, saved again, found again after the card starts
    // over its media as the next start of the host would.
    ASSERT_EQ(write(500, pattern(500, 3, 9)), 0);
    ASSERT_EQ(bdev_detach(nd(), 0), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(lebmap_write_all(nd()), 0);
    ASSERT_EQ(attach(), 0);
    EXPECT_TRUE(logged("Found metadata in EBs"));
    ASSERT_NO_FATAL_FAILURE(expect_pieces());
    EXPECT_EQ(read(500, 3), pattern(500, 3, 9));
}

TEST_F(bdev_detach_card, a_detach_without_saving_makes_the_next_attach_rebuild_by_rescan) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    ASSERT_EQ(write(7, pattern(7, 2, 5)), 0);
    ASSERT_EQ(bdev_detach(nd(), DETACH_NO_SAVE), 0);
    EXPECT_FALSE(logged("Writing metadata starting at EB"));
    EXPECT_EQ(attach(BDEV_ATTACH_NO_AGENTS), -EAGAIN) << "no rescan without the agents";
    EXPECT_EQ(inst(), nullptr);
    ASSERT_EQ(attach(), 0);
    EXPECT_TRUE(logged("unclean shutdown detected, re-scanning log."));
    EXPECT_EQ(read(7, 2), pattern(7, 2, 5));
}

TEST_F(bdev_detach_card, a_failed_save_is_reported_and_the_next_attach_does_not_trust_the_log) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    ASSERT_EQ(write(7, pattern(7, 2, 5)), 0);
    inst()->map->first_error = -EIO;  // the map is inconsistent: it must not be saved
    EXPECT_EQ(bdev_detach(nd(), 0), -EINVAL);
    EXPECT_TRUE(logged("Metadata inconsistent."));
    EXPECT_TRUE(logged("Unable to save metadata. Reattach will require rebuild (-22)."));
    EXPECT_EQ(inst(), nullptr) << "detached all the same";
    ASSERT_EQ(attach(), 0) << "rebuilt by a rescan";
    EXPECT_TRUE(logged("unclean shutdown detected, re-scanning log."));
    EXPECT_EQ(read(7, 2), pattern(7, 2, 5));
}

TEST_F(bdev_detach_card, a_busy_device_is_not_detached_unless_forced) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    inst()->busy.fetch_add(1);  // the device disk is open
    EXPECT_EQ(bdev_detach(nd(), 0), -EBUSY);
    EXPECT_FALSE(inst()->flags.load() & BDEV_FLAG_DETACHING);
    inst()->busy.fetch_sub(1);
}

TEST_F(bdev_detach_card, a_disk_that_cannot_be_hidden_leaves_the_device_attached_and_detachable) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    static bdev_disk_interface stuck{};
    stuck.type = BDEV_IFACE_OS;
    stuck.stop = [](bdev_disk*, std::uint32_t) { return -EBUSY; };
    const bdev_disk_interface* real = disk()->iface;
    disk()->iface = &stuck;
    disk()->iface_state.fetch_or(BDEV_DISK_EXPOSED);
    EXPECT_EQ(bdev_detach(nd(), 0), -EBUSY);
    ASSERT_TRUE(inst());
    EXPECT_FALSE(inst()->flags.load() & BDEV_FLAG_DETACHING) << "a later detach may try again";
    disk()->iface = real;
    EXPECT_EQ(bdev_detach(nd(), 0), 0);
    EXPECT_EQ(inst(), nullptr);
}

TEST_F(bdev_detach_card, units_and_their_descriptors_survive_the_detach) {
    ASSERT_EQ(format(512, 1000000), 0);
    ASSERT_EQ(attach(), 0);
    auto* table = static_cast<vsu_table*>(inst()->units);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->count, 1) << "the compatibility unit";
    vsu* compat = nullptr;
    ASSERT_EQ(vsu_find_by_id(0, &compat, table), 0);
    EXPECT_EQ(compat->length, 1000000u);
    ASSERT_EQ(vsu_delete(compat), 0);
    vsu_description d;
    std::memcpy(d.type, vsu_type_compat, 16);
    std::memset(d.identity, 0x42, 16);
    d.length = 1 << 17;
    vsu* unit = nullptr;
    ASSERT_EQ(vsu_create(table, d, 0, &unit), 0);
    const std::uint64_t base = unit->base;
    vsu_put(unit);
    ASSERT_EQ(write(base + 3, pattern(base + 3, 4, 6)), 0);
    ASSERT_EQ(bdev_detach(nd(), 0), 0);

    ASSERT_EQ(attach(), 0);
    table = static_cast<vsu_table*>(inst()->units);
    ASSERT_EQ(table->count, 1);
    unit = table->entries[0].unit;
    EXPECT_EQ(unit->base, base);
    EXPECT_EQ(unit->length, 1u << 17);
    EXPECT_STREQ(unit->name, "qvo0vp0");
    EXPECT_EQ(unit->mapped, 4u);
    EXPECT_EQ(read(base + 3, 4), pattern(base + 3, 4, 6));
}

}  // namespace
}  // namespace qvo::driver::test

// The device information requests that read the flash translation layer:
// the capacity state (packets the card holds and the share of its media
// still active), the state record while a format runs and after it, and
// the lifetime byte totals of the statistics request.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <thread>
#include <vector>

#include "bdev_card_fixture.h"
#include "control_api/control_records.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/control/info_requests.h"
#include "driver/ftl/eb_header.h"
#include "driver/ftl/log_setup.h"
#include "driver/port/kqvo_user_span.h"

namespace qvo::driver::test {
namespace {

namespace api = qvo::control_api;

struct info_card : bdev_card {
    void SetUp() override {
        bdev_card::SetUp();
        control.pd = pd();
    }
    template <typename Record>
    int call(int (*handler)(card_control*, std::uint64_t), Record* r) {
        const auto address = reinterpret_cast<std::uintptr_t>(r);
        control_user_span_set(address, sizeof *r);
        const int rc = handler(&control, address);
        control_user_span_clear();
        return rc;
    }
    int capacity(api::capacity_state_record* r) {
        *r = {};
        std::memset(r, 0xEE, sizeof *r);
        return call(info_capacity_state, r);
    }
    api::statistics_record statistics() {
        api::statistics_record r{};
        EXPECT_EQ(call(info_statistics, &r), 0);
        return r;
    }
    // The data bytes between header and footer over every usable block: no
    // estimate of whole packets may exceed it.
    std::uint64_t packet_room(std::uint32_t sector_size) {
        const log_geometry g = nand_bdev_of(nd())->geo.default_geometry;
        const std::uint64_t packet = sector_size + (g.packet_size - g.payload_size);
        const std::uint64_t tail = (10016 + packet - 1) / packet * packet;
        std::uint64_t room = 0;
        for (std::uint32_t n = 0; n < bdev()->leb_count; ++n) {
            if (leb(n)->reserved) continue;
            const std::uint64_t c = leb_capacity_cached(nd(), static_cast<std::uint16_t>(n));
            const std::uint64_t overhead = eb_header_page_bytes(nd()) + tail;
            if (c > overhead) room += c - overhead;
        }
        return room;
    }
    card_control control;
};

// The estimate of a card that no block device holds follows the sector
// size of its format: whole packets that fit the room of its usable blocks,
// and fewer of them for larger sectors. A card never formatted gives the
// estimate at the default size with the status read's -1.
TEST_F(info_card, a_card_not_attached_answers_the_format_estimate_for_its_sector_size) {
    api::capacity_state_record r;
    EXPECT_EQ(capacity(&r), -1) << "never formatted";
    EXPECT_GT(r.usable, 0u);

    std::uint64_t previous = ~0ull;
    for (std::uint32_t size : {512u, 4096u}) {
        ASSERT_EQ(format(size, 100000), 0);
        ASSERT_EQ(capacity(&r), 0) << size;
        const log_geometry g = nand_bdev_of(nd())->geo.default_geometry;
        const std::uint64_t packet = g.packet_size;
        EXPECT_EQ(g.payload_size, size);
        EXPECT_LE(r.usable * packet, packet_room(size)) << size;
        EXPECT_GT(r.usable * packet + bdev()->leb_count * packet, packet_room(size)) << size;
        EXPECT_LT(r.usable, previous) << "fewer, larger packets";
        previous = r.usable;
    }
}

TEST_F(info_card, an_attached_card_answers_its_data_logs_usable_capacity) {
    ASSERT_EQ(format(512, 100000), 0);
    ASSERT_EQ(attach(), 0);
    api::capacity_state_record r;
    ASSERT_EQ(capacity(&r), 0);
    EXPECT_EQ(r.usable, log_usable_capacity(&inst()->log));
    EXPECT_GT(r.usable, 0u);
    EXPECT_EQ(r.active_valid, 1u);
}

// The active share counts the good pads kept in blocks that are not
// removed, against every pad of every block less the card's reserve.
TEST_F(info_card, the_active_share_counts_kept_pads_of_blocks_not_removed) {
    nand_bdev* b = bdev();
    const std::uint64_t banks = b->geo.banks, pads = b->geo.total_pads;
    const std::uint64_t reserve = b->geo.wire.reserve;
    const std::uint64_t lebs = b->leb_count;
    struct change {
        const char* what;
        bool half_removed;           // the upper half of the blocks marked removed
        std::uint32_t pads_cleared;  // pads taken out of bank 0 of every even block
    };
    const change cases[] = {
        {"as made", false, 0}, {"half removed", true, 0}, {"pads retired", false, 3}};
    for (const change& c : cases) {
        std::uint64_t good = 0;
        for (std::uint32_t n = 0; n < lebs; ++n) {
            leb_state* l = leb(n);
            if (c.half_removed && n >= lebs / 2) l->reserved = 2;
            if (c.pads_cleared && n % 2 == 0)
                l->bank_layouts[0].saved_mask &= ~((1u << c.pads_cleared) - 1);
            if (l->reserved == 2) continue;
            for (std::uint64_t bank = 0; bank < banks; ++bank)
                good += std::popcount(l->bank_layouts[bank].saved_mask);
        }
        api::capacity_state_record r;
        capacity(&r);
        const std::uint64_t expected = std::min<std::uint64_t>(
            100, good * 1000000 / (lebs * pads * banks * (10000 - reserve)));
        EXPECT_EQ(r.active_valid, 1u) << c.what;
        EXPECT_EQ(r.active_pct, expected) << c.what;
        for (std::uint32_t n = 0; n < lebs; ++n)
            if (leb(n)->reserved == 2) leb(n)->reserved = 0;
    }
    pd()->minimal_mode_flags |= 1;
    api::capacity_state_record r;
    capacity(&r);
    EXPECT_EQ(r.active_valid, 0u) << "never in minimal mode";
    pd()->minimal_mode_flags &= ~1u;
}

// While a format runs the state record names the format client with its
// tag and number and shows its progress; once it ended the tag and number
// stay and the last word carries its result.
TEST_F(info_card, the_state_record_follows_a_format_and_keeps_its_result) {
    qvo::control_api::format_request_record request{};
    request.sector_size = 512;
    request.format_type = 1;
    request.sectors = 100000;
    request.fast_rescan_level = 1;
    ASSERT_EQ(format_request(nd(), &request), 0);
    const std::uint32_t number = request.format_number;
    std::vector<std::uint32_t> progress;
    api::state_record s{};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (format_running(nd()) && std::chrono::steady_clock::now() < limit) {
        s = {};
        ASSERT_EQ(call(info_get_state, &s), 0);
        if (s.client_kind == 2) {
            EXPECT_EQ(s.client_tag, format_client_tag);
            EXPECT_EQ(s.client_word1, number);
            if (s.progress != 0xFFFFFFFF) progress.push_back(s.progress);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(format_running(nd()));
    ASSERT_FALSE(progress.empty()) << "the format's progress was shown";
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_LE(progress[i], 100u);
        if (i) {
            EXPECT_GE(progress[i], progress[i - 1]) << "progress only grows";
        }
    }
    s = {};
    ASSERT_EQ(call(info_get_state, &s), 0);
    EXPECT_EQ(s.client_kind, 0u);
    EXPECT_EQ(s.progress, 0xFFFFFFFFu) << "no client, no progress";
    EXPECT_EQ(s.client_tag, format_client_tag);
    EXPECT_EQ(s.client_word1, number);
    EXPECT_EQ(s.client_word2, 0u) << "the format's result";
    EXPECT_EQ(s.state, 1u);
}

// The host byte totals are the card's over its life: what the NV data
// carried at attach plus what the attached device moved since, taken into
// the record at detach and gone on from at the next attach.
TEST_F(info_card, host_byte_totals_go_on_across_detach_and_attach) {
    ASSERT_EQ(format(512, 100000), 0);
    ASSERT_EQ(attach(), 0);
    const api::statistics_record before = statistics();
    ASSERT_EQ(write(100, pattern(100, 16, 1)), 0);
    read(100, 8);
    const api::statistics_record after = statistics();
    EXPECT_EQ(after.logical_written - before.logical_written, 16u * 512);
    EXPECT_EQ(after.logical_read - before.logical_read, 8u * 512);
    EXPECT_GE(after.write_operations, 1u);
    EXPECT_GE(after.read_operations, 1u);
    EXPECT_GT(after.memory_peak_bytes, 0u);
    read(50000, 4);
    EXPECT_EQ(statistics().zero_read_bytes - after.zero_read_bytes, 4u * 512) << "never written";

    ASSERT_EQ(bdev_detach(nd(), 2), 0);
    const api::statistics_record detached = statistics();
    EXPECT_EQ(detached.logical_written, after.logical_written);
    EXPECT_EQ(detached.logical_read, after.logical_read + 4u * 512);
    EXPECT_EQ(detached.write_operations, 0u) << "counted only while attached";

    ASSERT_EQ(attach(), 0);
    ASSERT_EQ(write(200, pattern(200, 4, 2)), 0);
    EXPECT_EQ(statistics().logical_written - detached.logical_written, 4u * 512);
}

}  // namespace
}  // namespace qvo::driver::test

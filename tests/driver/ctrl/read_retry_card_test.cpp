// Reads of programmed data on a card with unreadable pads: the driver's
// completion path retries an uncorrectable read with the failing pad
// rebuilt from the bank's parity pad, and fails it for good when more pads
// fail than parity can rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_stats.h"
#include "driver/bdev/request_issue.h"
#include "driver/bdev/retry_map.h"
#include "issue_fixture.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct retried_reads : issue_card {
    // Brings up a card whose bank 0 cannot read the given pads.
    void bring_up_unreadable(std::vector<std::uint32_t> pads)
    {
        qvo::card::card_description d;
        for (std::uint32_t pad : pads)
            d.unreadable_pads.push_back({0, pad});
        make_card(std::move(d));
        ASSERT_NO_FATAL_FAILURE(bring_up());
        ASSERT_GT(bdev()->geo.parity_pads, 0u);
    }
    // Erases `block` and programs its first page (bank 0) with a pattern.
    std::vector<std::uint8_t> program_first_page(std::uint16_t block)
    {
        std::vector<std::uint8_t> data = page_pattern(page_bytes(block, 0), block + 1u);
        EXPECT_EQ(pump([&] { return nand_erase_eb(nd(), block, nullptr, 0); }), 0);
        EXPECT_EQ(pump([&] {
                      return nand_program_page(nd(), block, 0, data.data(), static_cast<std::uint32_t>(data.size()),
                                               true);
                  }),
                  0);
        return data;
    }
    int read(std::uint16_t block, std::uint64_t offset, std::vector<std::uint8_t>* out)
    {
        return pump([&] {
            return nand_read_media(nd(), block, offset, out->data(), static_cast<std::uint32_t>(out->size()), 0,
                                   nullptr, nullptr);
        });
    }
    read_retry_map* map() { return retry_map_of(nd()); }
    bool entries_idle()
    {
        for (std::uint32_t i = 0; i < map()->count; ++i)
            if (map()->entries[i].state != retry_idle || map()->entries[i].owner)
                return false;
        return true;
    }
};

// A range of the first page in data sectors and bytes: sectors x V + bytes
// (from the sector in the middle of the page when `from_middle`).
struct range_case {
    const char* name;
    std::uint16_t block;
    std::uint32_t offset_sectors, offset_bytes;
    std::uint32_t length_sectors, length_bytes;  // both 0: to the end of the page
    bool from_middle;
};

// The card's read-error fault: pad 2 of bank 0 reads uncorrectable. Every
// range that covers it, from a row start or from inside a row, comes back
// as written after one retry with pad 2 rebuilt from parity.
struct retried_reads_planes : retried_reads, ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(retried_reads_planes, one_unreadable_pad_is_rebuilt_from_parity)
{
    qvo::card::card_description d;
    qvo::card::apply_fault_script(d, "read_error");
    ASSERT_EQ(d.unreadable_pads.size(), 1u);
    if (GetParam())
        d.buffer_depth = GetParam();
    make_card(std::move(d));
    ASSERT_NO_FATAL_FAILURE(bring_up());
    ASSERT_EQ(nd()->planes, GetParam() ? 2u : 1u);
    const range_case cases[] = {
        {"whole page", 6, 0, 0, 0, 0, false},
        {"inside a row, over the pad", 7, 1, 1000, 8, 504, false},
        {"just the pad's first sector", 8, 2, 0, 1, 0, false},
        {"from the pad into the next row", 9, 2, 104, 30, 0, false},
        {"ending inside the pad", 10, 0, 0, 2, 8, false},
        {"the second half of the page", 11, 0, 0, 0, 0, true},
        {"across the middle", 12, 0, 0, 48, 0, true},
    };
    const std::uint32_t v = nd()->cmd.geo.ecc_sector_data_bytes;
    ASSERT_GT(v, 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> data = program_first_page(c.block);
        const auto page = static_cast<std::uint32_t>(data.size());
        std::uint32_t offset = c.offset_sectors * v + c.offset_bytes;
        if (c.from_middle)
            offset += page / v / 2 * v - (c.length_sectors ? c.length_sectors / 2 * v : 0);
        std::uint32_t length = c.length_sectors * v + c.length_bytes;
        if (length == 0)
            length = page - offset;
        const std::uint64_t retries = nand_stats_of(nd())->retry_requests.load(), substitutions = nand_stats_of(nd())->parity_substitutions.load();
        const std::uint64_t errors = nand_stats_of(nd())->ecc_errors.load();
        std::vector<std::uint8_t> back(length, 0xEE);
        ASSERT_EQ(read(c.block, offset, &back), 0);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + offset));
        EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), retries + 1);
        EXPECT_EQ(nand_stats_of(nd())->parity_substitutions.load(), substitutions + 1);
        EXPECT_EQ(nand_stats_of(nd())->ecc_errors.load(), errors + 1);
        // The substitution that worked is remembered for the location ...
        EXPECT_EQ(leb_get(nd(), c.block)->bank_layouts[0].sticky, 2);
        EXPECT_EQ(leb_get(nd(), c.block)->bank_read_failures[0], 0u);
        // ... so the next read of it starts rebuilt and needs no retry.
        std::vector<std::uint8_t> again(length, 0xEE);
        ASSERT_EQ(read(c.block, offset, &again), 0);
        EXPECT_TRUE(again == back);
        EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), retries + 1);
        EXPECT_EQ(nand_stats_of(nd())->ecc_errors.load(), errors + 1);
    }
    EXPECT_TRUE(entries_idle());
    EXPECT_EQ(map()->counters.exhausted, 0u);
    EXPECT_EQ(requests_pending(nd()), 0);
}

INSTANTIATE_TEST_SUITE_P(planes, retried_reads_planes, ::testing::Values(0u, 24u * 35200u),
                         [](const auto& param) { return param.param ? std::string("two") : std::string("one"); });

// A range that misses the unreadable pad reads plainly: nothing enters
// retry and nothing is remembered.
TEST_F(retried_reads, a_range_beside_the_unreadable_pad_is_not_retried)
{
    ASSERT_NO_FATAL_FAILURE(bring_up_unreadable({2}));
    std::vector<std::uint8_t> data = program_first_page(6);
    // The sectors on pads 0 and 1.
    std::vector<std::uint8_t> back(2 * nd()->cmd.geo.ecc_sector_data_bytes, 0xEE);
    ASSERT_EQ(read(6, 0, &back), 0);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 0u);
    EXPECT_EQ(nand_stats_of(nd())->ecc_errors.load(), 0u);
    EXPECT_EQ(leb_get(nd(), 6)->bank_layouts[0].sticky, -1);
}

// A read over two bank pages whose banks each have an unreadable pad: it
// is retried location by location, each bank's pad rebuilt in turn, and
// both substitutions are remembered.
TEST_F(retried_reads, a_read_over_two_banks_rebuilds_each_bank_in_turn)
{
    qvo::card::card_description d;
    d.unreadable_pads = {{0, 2}, {1, 7}};
    make_card(std::move(d));
    ASSERT_NO_FATAL_FAILURE(bring_up());
    const std::uint16_t block = 6;
    ASSERT_EQ(pump([&] { return nand_erase_eb(nd(), block, nullptr, 0); }), 0);
    std::vector<std::uint8_t> data;
    for (std::uint16_t page = 0; page < 2; ++page) {
        std::vector<std::uint8_t> part = page_pattern(page_bytes(block, page), 50u + page);
        ASSERT_EQ(pump([&] {
                      return nand_program_page(nd(), block, page, part.data(), static_cast<std::uint32_t>(part.size()),
                                               true);
                  }),
                  0);
        data.insert(data.end(), part.begin(), part.end());
    }
    ASSERT_EQ(leb_page_offset(nd(), block, 1), page_bytes(block, 0));
    std::vector<std::uint8_t> back(data.size(), 0xEE);
    ASSERT_EQ(read(block, 0, &back), 0);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 1u);  // one read, retried at two locations
    EXPECT_EQ(nand_stats_of(nd())->parity_substitutions.load(), 2u);
    EXPECT_EQ(leb_get(nd(), block)->bank_layouts[0].sticky, 2);
    EXPECT_EQ(leb_get(nd(), block)->bank_layouts[1].sticky, 7);
    EXPECT_TRUE(entries_idle());
    EXPECT_EQ(map()->counters.exhausted, 0u);
}

// With the channel's own threads serving requests, the retried read goes
// back to the card and finishes without anyone else driving the channel;
// a read that fails for good ends too.
TEST_F(retried_reads, the_channel_threads_serve_the_retry)
{
    ASSERT_NO_FATAL_FAILURE(bring_up_unreadable({2}));
    std::vector<std::uint8_t> data = program_first_page(6);
    // Nothing but this read goes to the media: the start does not load the
    // management data, whose header reads would take the retry first.
    ctrl_params_current().tarvex_load_eb_map = 0;
    ASSERT_EQ(channel_start(nd()), 0);
    std::vector<std::uint8_t> back(data.size(), 0xEE);
    ASSERT_EQ(nand_read_media(nd(), 6, 0, back.data(), static_cast<std::uint32_t>(back.size()), 0, nullptr, nullptr),
              0);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 1u);
    channel_stop(nd());
    EXPECT_EQ(requests_pending(nd()), 0);
}

// Two unreadable pads in one bank are more than parity can rebuild: the
// read is retried once with the first of them substituted, then fails for
// good with the uncorrectable error, logged and counted against its block.
TEST_F(retried_reads, two_unreadable_pads_fail_the_read_for_good)
{
    ASSERT_NO_FATAL_FAILURE(bring_up_unreadable({2, 5}));
    std::vector<std::uint8_t> data = program_first_page(6);
    std::vector<std::uint8_t> back(data.size(), 0xEE);
    EXPECT_EQ(read(6, 0, &back), -1024);
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 1u);
    EXPECT_EQ(nand_stats_of(nd())->parity_substitutions.load(), 1u);
    EXPECT_EQ(nand_stats_of(nd())->ecc_errors.load(), 2u);  // the first read and its retry
    EXPECT_EQ(map()->counters.exhausted, 1u);
    leb_state* l = leb_get(nd(), 6);
    EXPECT_EQ(l->bank_read_failures[0], 1u);
    EXPECT_TRUE(l->flags & leb_flag_groom);
    EXPECT_EQ(l->bank_layouts[0].sticky, -1);  // nothing that failed is remembered
    EXPECT_TRUE(logged("failed (6:0 - "));
    EXPECT_TRUE(entries_idle());
    EXPECT_EQ(requests_pending(nd()), 0);
    EXPECT_NE(nd()->channel_state.load(), channel_state_failed);

    // The other banks of the block still read.
    std::vector<std::uint8_t> next = page_pattern(page_bytes(6, 1), 99);
    ASSERT_EQ(pump([&] {
                  return nand_program_page(nd(), 6, 1, next.data(), static_cast<std::uint32_t>(next.size()), true);
              }),
              0);
    std::vector<std::uint8_t> next_back(next.size(), 0xEE);
    ASSERT_EQ(read(6, leb_page_offset(nd(), 6, 1), &next_back), 0);
    EXPECT_TRUE(next_back == next);
}

// Two reads failing at the same location: the first works on the
// location's retry entry, the second waits on the read-retry queue, counted
// as pending work (quiesce waits for it), and takes the entry over when the
// first is done. Both come back as written.
TEST_F(retried_reads, a_second_read_at_the_location_waits_its_turn)
{
    ASSERT_NO_FATAL_FAILURE(bring_up_unreadable({2}));
    std::vector<std::uint8_t> data = program_first_page(6);
    nand_queue_set* s = nand_queues_of(nd());
    std::vector<std::uint8_t> first(data.size(), 0xEE), second(8192, 0xEE);
    test_hooks(card).hold_media_reports_for_test(true);  // both go to the card before either completes
    std::atomic<int> done{0};
    int results[2] = {-1, -1};
    std::thread a([&] {
        results[0] = nand_read_media(nd(), 6, 0, first.data(), static_cast<std::uint32_t>(first.size()), 0, nullptr,
                                     nullptr);
        ++done;
    });
    std::thread b([&] {
        results[1] = nand_read_media(nd(), 6, 0, second.data(), 8192, 0, nullptr, nullptr);
        ++done;
    });
    // Both are submitted before the worker first runs.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requests_pending(nd()) < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_EQ(requests_pending(nd()), 2);
    bool parked = false;
    while (done < 2 && std::chrono::steady_clock::now() < limit) {
        intr_ring_poll_all(nd());
        channel_service_pass(nd(), true);
        if (s->in_flight.load() == 2)
            test_hooks(card).hold_media_reports_for_test(false);
        if (int waiting = s->q[nq_read_retry].count; waiting > 0) {
            parked = true;
            EXPECT_GE(requests_pending(nd()), waiting + 1);  // the waiter and the owner being retried
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (done < 2)
        nd()->channel_state = channel_state_failed;
    while (done < 2) {
        channel_service_pass(nd(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    a.join();
    b.join();
    EXPECT_TRUE(parked);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_TRUE(first == data);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), data.begin()));
    EXPECT_EQ(nand_stats_of(nd())->retry_requests.load(), 2u);
    EXPECT_EQ(map()->counters.exhausted, 0u);
    EXPECT_TRUE(entries_idle());
    EXPECT_EQ(requests_pending(nd()), 0);
}

}  // namespace
}  // namespace qvo::driver::test

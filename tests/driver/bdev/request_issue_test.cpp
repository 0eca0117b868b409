// Requests built by the builders travel through the command queue to the
// simulated card and complete in order through the record rings.
#include "driver/bdev/request_issue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "../ctrl/issue_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ctrl/nand_cmd.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using issue_path = issue_card;

// A card brought up by the driver whose full bank pages are programmed and
// read back whole.
struct full_pages : issue_card {
    void check_full_pages(std::uint16_t block)
    {
        const std::uint32_t pages = bdev()->geo.banks + 2;  // round the banks and into each bank's second page
        ASSERT_EQ(pump([&] { return nand_erase_eb(nd(), block, nullptr, 0); }), 0);
        std::vector<std::vector<std::uint8_t>> written;
        std::uint64_t total = 0;
        for (std::uint32_t page = 0; page < pages; ++page) {
            written.push_back(page_pattern(page_bytes(block, page), page + 1));
            const auto& data = written.back();
            ASSERT_EQ(pump([&] {
                          return nand_program_page(nd(), block, static_cast<std::uint16_t>(page), data.data(),
                                                   static_cast<std::uint32_t>(data.size()), true);
                      }),
                      0)
                << "page " << page;
            total += data.size();
        }
        EXPECT_EQ(nd()->physical_bytes_written, total);
        for (std::uint32_t page = 0; page < pages; ++page) {
            const auto& data = written[page];
            std::vector<std::uint8_t> back(data.size(), 0xEE);
            std::uint64_t at = leb_page_offset(nd(), block, page);
            ASSERT_EQ(pump([&] {
                          return nand_read_media(nd(), block, at, back.data(), static_cast<std::uint32_t>(back.size()), 0,
                                                 nullptr, nullptr);
                      }),
                      0)
                << "page " << page;
            auto first = std::mismatch(back.begin(), back.end(), data.begin());
            EXPECT_TRUE(first.first == back.end())
                << "page " << page << " of " << data.size() << " bytes differs from byte " << (first.first - back.begin());
        }
        EXPECT_EQ(nd()->physical_bytes_read, total);
        // Inside a page, off the vstripe grid.
        std::vector<std::uint8_t> middle(4096, 0xEE);
        std::uint64_t at = leb_page_offset(nd(), block, 1) + 1000;
        ASSERT_EQ(pump([&] { return nand_read_media(nd(), block, at, middle.data(), 4096, 0, nullptr, nullptr); }), 0);
        EXPECT_TRUE(std::equal(middle.begin(), middle.end(), written[1].begin() + 1000));
        EXPECT_EQ(requests_pending(nd()), 0);
    }
};

struct full_page_case {
    const char* name;
    std::uint32_t buffer_depth;  // 0: the default card
    std::uint16_t block;
};

// Every byte of several full bank pages comes back as written: the card
// lays out each page exactly as the driver's tables size it, so nothing of
// one page is carried into the next.
TEST_F(full_pages, read_back_whole_as_written)
{
    const full_page_case cases[] = {
        {"one plane", 0, 0},
        {"two planes", 24 * 35200, 0},
        {"two planes, next block", 24 * 35200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (ctrl) {
            ctrl_release(ctrl);
            ctrl = nullptr;
        }
        qvo::card::card_description d;
        if (c.buffer_depth)
            d.buffer_depth = c.buffer_depth;
        make_card(d);
        ASSERT_NO_FATAL_FAILURE(bring_up());
        ASSERT_EQ(nd()->planes, c.buffer_depth ? 2u : 1u);
        check_full_pages(c.block);
    }
}

TEST_F(issue_path, a_program_waiting_for_its_flush_ends_when_the_card_reports_the_page)
{
    ASSERT_NO_FATAL_FAILURE(bring_up());
    nd()->config.powercut_enabled = 0;  // the driver must flush the page itself
    ASSERT_EQ(pump([&] { return nand_erase_eb(nd(), 1, nullptr, 0); }), 0);
    std::vector<std::uint8_t> data(8192);
    std::iota(data.begin(), data.end(), 7);
    // Part of a page: the worker pads it so that the card programs it.
    ASSERT_EQ(pump([&] { return nand_program_page(nd(), 1, 0, data.data(), 8192, true); }), 0);
    flush_window* w = &issue()->flush;
    EXPECT_EQ(w->head, w->tail);  // the page was reported and retired
    std::vector<std::uint8_t> back(8192, 0xEE);
    ASSERT_EQ(pump([&] { return nand_read_media(nd(), 1, 0, back.data(), 8192, 0, nullptr, nullptr); }), 0);
    EXPECT_EQ(back, data);
}

TEST_F(issue_path, an_erased_page_reads_as_all_ones)
{
    ASSERT_NO_FATAL_FAILURE(bring_up());
    ASSERT_EQ(pump([&] { return nand_erase_eb(nd(), 2, nullptr, 0); }), 0);
    std::vector<std::uint8_t> back(8192, 0);
    ASSERT_EQ(pump([&] { return nand_read_media(nd(), 2, 0, back.data(), 8192, 0, nullptr, nullptr); }), 0);
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

// An erase over all pads still reaches a pad the block has given up; its
// failure is no failure of that block, while a block that uses the pad
// fails.
TEST_F(issue_path, a_pad_the_block_gave_up_does_not_fail_its_erase) {
    qvo::card::card_description d;
    d.bad_pads.push_back({0, 3});
    make_card(std::move(d));
    ASSERT_NO_FATAL_FAILURE(bring_up());
    leb_state* l = leb_get(nd(), 5);
    ASSERT_NE(l, nullptr);
    l->bank_layouts[0].saved_mask &= ~(1u << 3);
    leb_reset_pads(nd(), 5);
    std::uint32_t result[15] = {};
    EXPECT_EQ(pump([&] { return nand_erase_eb(nd(), 5, result, nrf_all_pads); }), 0);
    EXPECT_EQ(result[0], 0u);
    EXPECT_EQ(pump([&] { return nand_erase_eb(nd(), 6, result, nrf_all_pads); }), -5);
    EXPECT_EQ(result[0], 1u << 3);
}

TEST_F(issue_path, an_erase_of_a_bad_pad_fails_with_its_map_and_the_channel_stays_up)
{
    qvo::card::card_description d;
    d.bad_pads.push_back({0, 3});  // bank 0, pad 3
    make_card(std::move(d));
    ASSERT_NO_FATAL_FAILURE(bring_up());
    std::uint32_t result[15] = {};
    EXPECT_EQ(pump([&] { return nand_erase_eb(nd(), 4, result, 0); }), -5);
    EXPECT_EQ(result[0], 1u << 3);
    EXPECT_NE(nd()->channel_state.load(), channel_state_failed);
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST_F(issue_path, a_started_channel_primes_serves_requests_and_stops_with_an_empty_window)
{
    ASSERT_NO_FATAL_FAILURE(bring_up());
    ASSERT_EQ(channel_start(nd()), 0);  // the write path is primed through the issue path
    EXPECT_GT(nd()->physical_bytes_written, 0u);
    // The channel's own worker serves the blocking builders now.
    ASSERT_EQ(nand_erase_eb(nd(), 3, nullptr, 0), 0);
    std::vector<std::uint8_t> data(8192, 0x3C);
    ASSERT_EQ(nand_program_page(nd(), 3, 0, data.data(), 8192, true), 0);
    std::vector<std::uint8_t> back(8192);
    ASSERT_EQ(nand_read_media(nd(), 3, 0, back.data(), 8192, 0, nullptr, nullptr), 0);
    channel_stop(nd());
    EXPECT_EQ(requests_pending(nd()), 0);
    flush_window* w = &issue()->flush;
    EXPECT_EQ(w->head, w->tail);  // every page written was programmed and reported
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

// The card reports power-cut flush enabled, so the driver counts a page as
// safe once the card has its data: a full page and part of the next, never
// reported programmed, are still on the media after a power cut, read back
// by the driver on the card's next start.
TEST_F(issue_path, pages_the_card_took_survive_a_power_cut_when_its_flush_is_enabled)
{
    ASSERT_NO_FATAL_FAILURE(bring_up());
    ASSERT_EQ(nd()->config.powercut_enabled, 1);
    const std::uint16_t block = 5;
    ASSERT_EQ(pump([&] { return nand_erase_eb(nd(), block, nullptr, 0); }), 0);
    test_hooks(card).hold_media_reports_for_test(true);
    auto full = page_pattern(page_bytes(block, 0), 41);
    auto part = page_pattern(8192, 42);
    ASSERT_EQ(pump([&] {
                  return nand_program_page(nd(), block, 0, full.data(), static_cast<std::uint32_t>(full.size()), false);
              }),
              0);
    ASSERT_EQ(pump([&] { return nand_program_page(nd(), block, 1, part.data(), 8192, false); }), 0);
    test_hooks(card).media_power_cut_for_test();
    ctrl_release(ctrl);
    ctrl = nullptr;

    make_card();  // the same card (its media by board serial) powered again
    ASSERT_NO_FATAL_FAILURE(bring_up());
    std::vector<std::uint8_t> back(full.size(), 0xEE), back_part(8192, 0xEE);
    ASSERT_EQ(pump([&] {
                  return nand_read_media(nd(), block, 0, back.data(), static_cast<std::uint32_t>(back.size()), 0,
                                         nullptr, nullptr);
              }),
              0);
    ASSERT_EQ(pump([&] {
                  return nand_read_media(nd(), block, leb_page_offset(nd(), block, 1), back_part.data(), 8192, 0,
                                         nullptr, nullptr);
              }),
              0);
    EXPECT_TRUE(back == full);
    EXPECT_TRUE(back_part == part);
}

}  // namespace
}  // namespace qvo::driver::test

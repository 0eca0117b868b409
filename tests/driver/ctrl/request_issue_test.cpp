// Requests built by the builders travel through the command queue to the
// simulated card and complete in order through the record rings.
#include "driver/ctrl/request_issue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "driver/bdev/nand_builders.h"
#include "issue_fixture.h"

namespace qvo::driver::test {
namespace {

using issue_path = issue_card;

// Bytes compared from the start of a page: the card holds at least this
// much of every bank page (whole rows of sectors over the data pads).
constexpr std::uint32_t compared = 65536;

TEST_F(issue_path, a_programmed_page_reads_back_as_written)
{
    ASSERT_NO_FATAL_FAILURE(bring_up());
    const std::uint16_t block = 0;
    ASSERT_EQ(pump([&] { return nand_erase_eb(nd(), block, nullptr, 0); }), 0);
    std::uint32_t bytes = page_bytes(block, 0);
    std::vector<std::uint8_t> data(bytes);
    std::iota(data.begin(), data.end(), 1);
    ASSERT_EQ(pump([&] { return nand_program_page(nd(), block, 0, data.data(), bytes, true); }), 0);
    std::vector<std::uint8_t> back(compared, 0xEE);
    ASSERT_EQ(pump([&] { return nand_read_media(nd(), block, 0, back.data(), compared, 0, nullptr, nullptr); }), 0);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    // Inside the page, off the vstripe grid.
    std::vector<std::uint8_t> middle(4096, 0xEE);
    ASSERT_EQ(pump([&] { return nand_read_media(nd(), block, 1000, middle.data(), 4096, 0, nullptr, nullptr); }), 0);
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), data.begin() + 1000));
    EXPECT_EQ(requests_pending(nd()), 0);
    // The card's media totals count what moved.
    EXPECT_EQ(nd()->physical_bytes_written, bytes);
    EXPECT_EQ(nd()->physical_bytes_read, compared + 4096);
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

// A clean stop of a card's channel (the driver's unload or the card's
// removal) loses nothing the driver wrote: a page left part-filled and
// unreported is closed and programmed before the engines go off, whether
// or not the card has power-cut flush.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "issue_fixture.h"
#include "driver/bdev/nand_builders.h"

namespace qvo::driver::test {
namespace {

struct clean_stop : issue_card, ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(clean_stop, keeps_a_part_filled_page)
{
    qvo::card::card_description d;
    d.power_cut_capability = GetParam();
    make_card(d);
    ASSERT_NO_FATAL_FAILURE(bring_up());
    ASSERT_EQ(channel_start(nd()), 0);
    const std::uint16_t block = 6;
    ASSERT_EQ(nand_erase_eb(nd(), block, nullptr, 0), 0);
    std::vector<std::uint8_t> part(8192);
    for (std::size_t i = 0; i < part.size(); ++i)
        part[i] = static_cast<std::uint8_t>(i * 7 + 3);
    ASSERT_EQ(nand_program_page(nd(), block, 0, part.data(), 8192, false), 0);
    channel_stop(nd());
    ctrl_release(ctrl);
    ctrl = nullptr;

    make_card(d);  // the same card, started again
    ASSERT_NO_FATAL_FAILURE(bring_up());
    std::vector<std::uint8_t> back(8192, 0xEE);
    ASSERT_EQ(pump([&] { return nand_read_media(nd(), block, 0, back.data(), 8192, 0, nullptr, nullptr); }), 0);
    EXPECT_TRUE(back == part);
}

INSTANTIATE_TEST_SUITE_P(power_cut_capability, clean_stop, ::testing::Values(0, 2));

}  // namespace
}  // namespace qvo::driver::test

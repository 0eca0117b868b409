// The scrambler's sequence table and seed generator.
#include <gtest/gtest.h>

#include <set>

#include "driver/bdev/scrambler.h"

namespace qvo::driver::test {
namespace {

TEST(scrambler, the_sequence_is_maximal_and_starts_at_state_one) {
    std::set<std::uint16_t> seen;
    for (std::uint32_t i = 0; i < scrambler_period; ++i) {
        const std::uint16_t s = scrambler_sequence(i);
        ASSERT_GT(s, 0);
        ASSERT_LT(s, 0x8000);
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), scrambler_period);
    EXPECT_EQ(scrambler_sequence(0), 1);
    EXPECT_EQ(scrambler_sequence(scrambler_period), 1);
    // The register advances 8 steps per byte.
    EXPECT_EQ(scrambler_state(100, 3), scrambler_sequence(124));
    EXPECT_EQ(scrambler_state(32766, 1), scrambler_sequence(7));
}

TEST(scrambler, drawn_seeds_are_never_zero_nor_all_ones) {
    std::uint32_t state[2] = {0x12345678, 0x9ABCDEF1};
    std::set<std::uint16_t> seeds;
    for (int i = 0; i < 200000; ++i) {
        const std::uint16_t s = scrambler_draw(state);
        ASSERT_NE(s, 0);
        ASSERT_NE(s, 0x7FFF);
        seeds.insert(s);
    }
    EXPECT_GT(seeds.size(), 30000u);
}

}  // namespace
}  // namespace qvo::driver::test

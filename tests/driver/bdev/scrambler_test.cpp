// The scrambler's sequence table and seed generator.
#include <gtest/gtest.h>

#include <set>
#include <vector>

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

// The stream is the bits the register itself shifts out: a register run
// bit by bit from the state at the area's first position gives the same
// key, and applying it twice gives the bytes back.
TEST(scrambler, the_stream_is_the_registers_output_and_undoes_itself) {
    for (std::uint16_t seed :
         {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{0x1234}, std::uint16_t{0xFFFF}}) {
        const std::size_t first = 4;
        std::vector<std::uint8_t> area(300, 0);
        scrambler_xor(seed, area.data(), area.size(), first);
        std::uint16_t state = scrambler_state(seed, first);
        for (std::size_t i = 0; i < area.size(); ++i) {
            std::uint8_t key = 0;
            for (int step = 0; step < 8; ++step) {
                const auto out = static_cast<std::uint8_t>(state >> 14 & 1);
                key = static_cast<std::uint8_t>(key << 1 | out);
                const auto feedback = static_cast<std::uint16_t>((state >> 14 ^ state >> 13) & 1);
                state = static_cast<std::uint16_t>((state << 1 | feedback) & 0x7FFF);
            }
            ASSERT_EQ(area[i], key) << "seed " << seed << " byte " << i;
        }
        scrambler_xor(seed, area.data(), area.size(), first);
        EXPECT_EQ(area, std::vector<std::uint8_t>(300, 0));
    }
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

// Erase-count statistics: unknown counts left out, wide squares, and a
// deviation that is never the root of a negative number.
#include <gtest/gtest.h>

#include <cmath>

#include "util/qvo-get-erase-count/erase_count_stats.h"

namespace qvo::erase_count {
namespace {

TEST(erase_stats, summary_of_known_counts) {
    const struct {
        std::vector<std::uint64_t> counts;
        std::uint32_t blocks;
        std::uint64_t min, max;
        double mean, sd;
    } cases[] = {
        {{}, 0, 0, 0, 0.0, 0.0},
        {{0, 0, 0}, 3, 0, 0, 0.0, 0.0},
        {{2, 4, 4, 4, 5, 5, 7, 9}, 8, 2, 9, 5.0, 2.0},
        {{3, unknown_count, 5}, 2, 3, 5, 4.0, 1.0},
        // Squares above 32 bits.
        {{100000, 300000}, 2, 100000, 300000, 200000.0, 100000.0},
        // Equal large counts: rounding may not make the deviation negative.
        {{4000000001ull, 4000000001ull, 4000000001ull},
         3,
         4000000001ull,
         4000000001ull,
         4000000001.0,
         0.0},
    };
    for (const auto& c : cases) {
        erase_stats s;
        for (auto n : c.counts) s.add(n);
        EXPECT_EQ(s.blocks(), c.blocks);
        EXPECT_EQ(s.min(), c.min);
        EXPECT_EQ(s.max(), c.max);
        EXPECT_DOUBLE_EQ(s.mean(), c.mean);
        EXPECT_NEAR(s.standard_deviation(), c.sd, 1e-6);
        EXPECT_FALSE(std::isnan(s.standard_deviation()));
    }
}

TEST(erase_stats, histogram_counts_blocks_by_count) {
    erase_stats s;
    for (std::uint64_t n : {3u, 1u, 3u, 0u}) s.add(n);
    s.add(unknown_count);
    const std::map<std::uint64_t, std::uint32_t> expected{{0, 1}, {1, 1}, {3, 2}};
    EXPECT_EQ(s.histogram(), expected);
}

}  // namespace
}  // namespace qvo::erase_count

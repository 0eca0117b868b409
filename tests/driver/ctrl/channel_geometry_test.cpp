#include "driver/ctrl/channel_geometry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ctrl_fixture.h"

namespace qvo::driver::test {
namespace {

using geometry = card_under_test;

TEST_F(geometry, pad_geometry_from_the_controller_report)
{
    nand_dev nd;
    const struct {
        std::uint32_t reported, data;
        int result;
        std::uint32_t data_pads, total;
        const char* message;
    } cases[] = {
        {16, 16, 0, 15, 16, nullptr},
        {17, 16, 0, 16, 17, nullptr},
        {18, 16, -22, 0, 0, "unsupported pad geometry (parity_width=2)"},
        {33, 33, 0, 32, 33, nullptr},
    };
    for (const auto& c : cases) {
        pad_geometry g;
        int rc = pad_geometry_check(&nd, c.reported, c.data, &g);
        if (c.reported == 33) {
            // 33 pads round up to 36: more than the driver handles.
            EXPECT_EQ(rc, -22);
            EXPECT_TRUE(logged("Too many pads for driver 33 > 32"));
            continue;
        }
        EXPECT_EQ(rc, c.result) << c.reported << "/" << c.data;
        if (c.result == 0) {
            EXPECT_EQ(g.data_pads, c.data_pads);
            EXPECT_EQ(g.total_pads, c.total);
            EXPECT_EQ(g.parity_pads, 1u);
        } else {
            EXPECT_TRUE(logged(c.message));
        }
    }
}

TEST_F(geometry, canonical_pad_needs_four_others_agreeing)
{
    std::uint8_t id[8][32] = {};
    const std::uint8_t part[5] = {0x2C, 0x84, 0x64, 0x3C, 0xA5};
    auto set = [&](int pad, const std::uint8_t* bytes) {
        for (int row = 0; row < 5; ++row)
            id[row][pad] = bytes[row];
    };
    const std::uint8_t other[5] = {0x98, 0x3A, 0xA5, 0x82, 0x7A};
    for (int pad = 0; pad < 8; ++pad)
        set(pad, other);
    set(0, part);
    for (int pad = 1; pad <= 3; ++pad)
        set(pad, part);
    std::uint32_t mask = 0;
    // Three pads agree with pad 0: not enough; pads 4..7 agree with each
    // other but pad 4 has only three after it.
    EXPECT_EQ(canonical_pad_find(id, 0xFF, 0xFF, &mask), -1);
    set(4, part);
    EXPECT_EQ(canonical_pad_find(id, 0xFF, 0xFF, &mask), 0);
    EXPECT_EQ(mask, 0x1Fu);
    // Too few pads that are not blank.
    EXPECT_EQ(canonical_pad_find(id, 0xFF, 0x0F, &mask), -1);
}

TEST_F(geometry, block_range)
{
    nand_dev nd;
    std::uint32_t n = 0;
    nd.mid.block_range_base = 0;
    nd.mid.block_range_count = 0xFFFF;
    EXPECT_EQ(block_range_check(&nd, 2048, &n), 0);
    EXPECT_EQ(n, 2048u);
    nd.mid.block_range_base = 100;
    nd.mid.block_range_count = 9;
    EXPECT_EQ(block_range_check(&nd, 2048, &n), -22);
    EXPECT_TRUE(logged("Block range num 9 less than minimum (10)"));
    nd.mid.block_range_base = 2048;
    EXPECT_EQ(block_range_check(&nd, 2048, &n), -1);
    EXPECT_TRUE(logged("block range base greater than last available block (2048 > 2048)"));
}

}  // namespace
}  // namespace qvo::driver::test

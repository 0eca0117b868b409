#include "driver/ctrl/nand_part.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct part_fixture : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        nd.mid.two_plane_request = 2;
        nd.mid.nand_flag15 = -1;
    }
    nand_dev nd;
    nand_timing t;
};

TEST_F(part_fixture, identities_select_their_part)
{
    const struct {
        std::vector<std::uint8_t> id;
        unsigned row_bits;
        bool remap;
    } cases[] = {
        {{0x2C, 0x84, 0x64, 0x3C, 0xA5}, 11, false},
        {{0x2C, 0x84, 0x64, 0x3C, 0xA9, 0x04}, 12, true},
        {{0x2C, 0xA4, 0xE5, 0x3C, 0xA9, 0x04}, 12, true},
    };
    for (const auto& c : cases) {
        nand_timing fresh;
        ASSERT_EQ(nand_identify(&nd, &fresh, c.id.data(), static_cast<unsigned>(c.id.size())), 0);
        EXPECT_EQ(fresh.row_bits, c.row_bits);
        EXPECT_EQ(fresh.remap, c.remap);
        EXPECT_EQ(fresh.blocks_per_unit, (c.remap ? 2048u : 1u << 11) / fresh.planes);
        EXPECT_EQ(fresh.onfi_mode, 4u);  // 12,000 ps
        EXPECT_EQ(fresh.clock_hz, 1000000000000ull / 12000);
        EXPECT_EQ(fresh.part_eq[1], 0xCE);
    }
}

TEST_F(part_fixture, the_identified_part_is_kept_by_its_row_and_forgotten_when_none_is)
{
    const std::uint8_t known[] = {0x2C, 0xA4, 0xE5, 0x3C, 0xA9, 0x04};
    ASSERT_EQ(nand_identify(&nd, &t, known, sizeof known), 0);
    ASSERT_NE(nand_part_at(nd.nand_part_index), nullptr);
    EXPECT_EQ(nand_part_at(nd.nand_part_index), nand_part_find(known, sizeof known));
    EXPECT_STREQ(nand_part_at(nd.nand_part_index)->name, "MU_MT29F1024G08CKCBB_4CE");

    const std::uint8_t unknown[] = {0x2C, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(nand_identify(&nd, &t, unknown, sizeof unknown), -1024);
    EXPECT_EQ(nd.nand_part_index, -1) << "a later failed identification leaves no stale part";
    EXPECT_EQ(nand_part_at(-1), nullptr);
    EXPECT_EQ(nand_part_at(1000), nullptr);
}

TEST_F(part_fixture, other_makers_and_unknown_parts_are_unsupported)
{
    const std::uint8_t other[] = {0x98, 0x3A, 0xA5, 0x82, 0x7A};
    EXPECT_EQ(nand_identify(&nd, &t, other, 5), -1024);
    EXPECT_TRUE(logged("Unsupported NAND manufacturer. ID 0x98."));
    const std::uint8_t unknown[] = {0x2C, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(nand_identify(&nd, &t, unknown, 5), -1024);
    nd.mid.nand_flag15 = 1;
    const std::uint8_t known[] = {0x2C, 0x84, 0x64, 0x3C, 0xA5};
    EXPECT_EQ(nand_identify(&nd, &t, known, 5), -1024);
}

TEST_F(part_fixture, clock_period_checks)
{
    nd.mid.nand_if_word1 = 12500;
    nd.mid.nand_if_word2 = 3250;
    const std::uint8_t known[] = {0x2C, 0x84, 0x64, 0x3C, 0xA5};
    EXPECT_EQ(nand_identify(&nd, &t, known, 5), -1024);
    EXPECT_EQ(t.onfi_mode, 4u);
    EXPECT_TRUE(logged("MMCM Period invalid - 12500"));
    EXPECT_FALSE(mmcm_program(&nd, &t, 12000, 3200, 5, false));
    EXPECT_TRUE(logged("MMCM Delay invalid - 3200"));
    EXPECT_FALSE(mmcm_program(&nd, &t, 0, 0, 5, false));
    EXPECT_TRUE(logged("Invalid NAND clock period - 0"));
}

TEST_F(part_fixture, clock_generator_words)
{
    ASSERT_TRUE(mmcm_program(&nd, &t, 12000, 3250, 5, false));
    EXPECT_EQ(test_hooks(card).drp_for_test(10), (6u | 6u << 6) & 0xEFFF);
    EXPECT_EQ(test_hooks(card).drp_for_test(40), 0xFFFFu);
    EXPECT_EQ(test_hooks(card).drp_for_test(15), 3u);
}

TEST_F(part_fixture, remap_and_timing_registers)
{
    nand_timing b;
    b.row_bits = 12;
    EXPECT_EQ(page_addr_remap(&b, 2047), 2047u);
    EXPECT_EQ(page_addr_remap(&b, 2048), 4096u);
    timing_defaults_load(&t);
    t.selector = 1;
    t.clock_hz = 125000000;
    t.command_row = cmd_timing_select(reinterpret_cast<const std::uint8_t*>("\x98\x3A\xA5\x82\x7A"), 1);
    timing_registers_program(&nd, &t, false);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2258), 3u | 0u << 4 | 1u << 8);
    EXPECT_EQ(test_hooks(card).register_for_test(0x25C0), 13u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2580), 5250u);   // 42,000 ns at 125 MHz
    EXPECT_EQ(test_hooks(card).register_for_test(0x2610), 32u);     // ticks(300 ns) = 38, less 6
    EXPECT_EQ(test_hooks(card).register_for_test(0x2594), 0u);      // timeouts only when asked
}

}  // namespace
}  // namespace qvo::driver::test

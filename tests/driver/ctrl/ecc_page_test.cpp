// The page geometry from the card's ECC engine report (codewords of 1,952
// bytes with 128 ECC bytes on a 17,600-byte page).
#include "driver/ctrl/ecc_page.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct page_geometry : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        nd.pipeline = &pd;
        nd.total_pads = 24;
        nd.data_pads = 23;
        nd.min_good_data_pads = 14;
        nd.planes = 1;
        nd.mid.ecc_blocks_per_sector = 1;
    }
    nand_dev nd;
    pipeline_dev pd;
};

TEST_F(page_geometry, page_data_is_whole_codewords_on_the_alignment)
{
    const struct {
        std::uint32_t alignment, full, fewest;
    } cases[] = {
        {1, 207 * 1824, 126 * 1824},  // every codeword counts
        {512, 192 * 1824, 112 * 1824},  // 16 codewords make 512-byte multiples
        {4096, 128 * 1824, 0},          // 128 codewords needed: the fewest pads carry none
        {0, 207 * 1824, 126 * 1824},    // no alignment reported
    };
    for (const auto& c : cases) {
        nd.ecc_alignment_bytes = c.alignment;
        ASSERT_EQ(ecc_geometry_config(&nd), 0);
        EXPECT_EQ(nd.page_data_bytes, c.full) << c.alignment;
        EXPECT_EQ(nd.page_data_bytes_min, c.fewest) << c.alignment;
        EXPECT_EQ(nd.page_ecc_bytes, c.full + c.full / 1824 * 128) << c.alignment;
    }
}

TEST_F(page_geometry, the_sector_registers_follow_the_codeword)
{
    nd.mid.ecc_blocks_per_sector = 2;
    card->write32(0, 0x8000 + 0x6388, 0xAB000000);
    ASSERT_EQ(ecc_geometry_config(&nd), 0);
    EXPECT_EQ(nd.codeword_bytes, 1760u);
    EXPECT_EQ(nd.ecc_sector_bytes, 3520u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2048), 3520u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x204C), 2u * 1632u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2050), 0xFFFFFFFFu);
    EXPECT_EQ(test_hooks(card).register_for_test(0x638C) & 0x10, 0x10u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x6388) & 0xFFFF0000u, 0xAB500000u);  // strength 80, upper byte kept
}

TEST_F(page_geometry, a_layout_error_is_returned_untouched)
{
    test_hooks(card).write_memory_for_test(0x1F80000, qvo::card::bytes(48, 0));  // no management directory
    EXPECT_NE(ecc_geometry_config(&nd), 0);
    EXPECT_EQ(nd.page_data_bytes, 0u);
}

}  // namespace
}  // namespace qvo::driver::test

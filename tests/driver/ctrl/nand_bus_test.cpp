// The NAND bus driven by hand against the card's bus model.
#include "driver/ctrl/nand_bus.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ctrl_fixture.h"

namespace qvo::driver::test {
namespace {

struct manual_bus : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        nd.banks_per_channel = 8;
        nand_bus_manual(&nd, true);
    }
    nand_dev nd;
    std::uint8_t rows[8][32] = {};
};

TEST_F(manual_bus, identity_rows_per_pad_and_ones_where_nothing_answers)
{
    const auto& d = card->description();
    nand_bus_read_id(&nd, 2, 32, rows);
    for (unsigned r = 0; r < 8; ++r) {
        std::uint8_t expected = r < d.nand_id.size() ? d.nand_id[r] : 0;
        EXPECT_EQ(rows[r][0], expected) << r;
        EXPECT_EQ(rows[r][d.pads_per_bank - 1], expected) << r;
        EXPECT_EQ(rows[r][d.pads_per_bank], 0xFF) << r;  // no pad there
    }
    std::uint8_t absent[8][32] = {};
    nand_bus_read_id(&nd, d.banks, 32, absent);  // a chip past the card's banks
    for (unsigned r = 0; r < 8; ++r)
        EXPECT_EQ(absent[r][0], 0xFF) << r;
}

TEST_F(manual_bus, only_the_pads_asked_for_are_written)
{
    std::memset(rows, 0xAB, sizeof rows);
    nand_bus_read_id(&nd, 0, 4, rows);
    EXPECT_EQ(rows[0][3], card->description().nand_id[0]);
    EXPECT_EQ(rows[0][4], 0xAB);
}

TEST_F(manual_bus, status_reads_one_byte_per_pad)
{
    std::uint8_t status[32] = {};
    nand_bus_read_status(&nd, 1, 32, status);
    EXPECT_EQ(status[0], 0xE0);
    EXPECT_EQ(status[31], 0xFF);
}

TEST_F(manual_bus, a_feature_set_on_every_chip_reads_back)
{
    std::uint8_t value = 0;
    nand_bus_get_feature(&nd, 1, &value);
    EXPECT_EQ(value, 0);
    nand_bus_set_feature(&nd, 1, 0x14);
    nand_bus_get_feature(&nd, 1, &value);
    EXPECT_EQ(value, 0x14);

    nd.banks_per_channel = 0;  // no chip to set
    nand_bus_set_feature(&nd, 1, 0x15);
    nand_bus_get_feature(&nd, 1, &value);
    EXPECT_EQ(value, 0x14);
}

TEST_F(manual_bus, cycles_outside_manual_mode_are_ignored)
{
    nand_bus_manual(&nd, false);
    nand_bus_read_id(&nd, 0, 32, rows);
    EXPECT_NE(rows[0][0], card->description().nand_id[0]);
}

}  // namespace
}  // namespace qvo::driver::test

// Setting a NAND feature on every bank, both ways the controller offers.
#include "driver/ctrl/nand_feature.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "driver/ctrl/nand_bus.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct feature : card_under_test {
    void bring_up()
    {
        make_card();
        ASSERT_EQ(configure(), 0);
        nd()->banks_per_channel = 8;
    }
};

TEST_F(feature, through_the_bank_engine_every_bank_verifies)
{
    bring_up();
    nd()->bank_engine = true;
    nd()->mid.bank_limit = 4;
    EXPECT_TRUE(nand_set_feature(nd(), 0x91, 0x14));
    EXPECT_EQ(test_hooks(card).management_commands_for_test(), 8u);  // write and read-back on banks 0-3
}

TEST_F(feature, a_bank_that_does_not_answer_fails_the_set)
{
    bring_up();
    nd()->bank_engine = true;
    nd()->mid.bank_limit = 8;
    test_hooks(card).lose_bus_for_test();
    EXPECT_FALSE(nand_set_feature(nd(), 0x91, 0x14));
    EXPECT_TRUE(logged("set feature failed on bank: 7"));
    EXPECT_TRUE(logged("Unable to configure hardware."));
}

TEST_F(feature, without_a_limit_every_chip_counts_and_none_is_a_failure)
{
    bring_up();
    nd()->bank_engine = true;
    nd()->mid.bank_limit = 0;
    EXPECT_TRUE(nand_set_feature(nd(), 0x91, 0x14));
    EXPECT_EQ(test_hooks(card).management_commands_for_test(), 16u);
    nd()->banks_per_channel = 0;
    EXPECT_FALSE(nand_set_feature(nd(), 0x91, 0x14));
}

TEST_F(feature, on_the_hand_driven_bus_one_read_back_decides)
{
    bring_up();
    nd()->bank_engine = false;
    nand_bus_manual(nd(), true);
    EXPECT_TRUE(nand_set_feature(nd(), 1, 0x15));
    nand_bus_manual(nd(), false);  // the chips no longer listen
    EXPECT_FALSE(nand_set_feature(nd(), 1, 0x16));
}

}  // namespace
}  // namespace qvo::driver::test

// Direct bank commands against a card brought up through the driver's own
// code: the command queue and the rings are the channel's, the replies come
// back through the drain.
#include "driver/ctrl/bank_cmd.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct bank_commands : card_under_test {
    void bring_up(qvo::card::card_description d = {})
    {
        make_card(std::move(d));
        ASSERT_EQ(configure(), 0);
        ASSERT_FALSE(nd()->rings.empty());
        ASSERT_NE(nd()->command_queue, nullptr);
    }
};

TEST_F(bank_commands, identity_rows_come_back_per_pad)
{
    bring_up();
    std::uint8_t rows[256];
    ASSERT_EQ(ctrl_cmd21_read(nd(), 0, rows), 0);
    const auto& d = card->description();
    for (unsigned r = 0; r < d.nand_id.size(); ++r) {
        EXPECT_EQ(rows[32 * r], d.nand_id[r]) << r;
        EXPECT_EQ(rows[32 * r + d.pads_per_bank - 1], d.nand_id[r]) << r;
    }
    EXPECT_EQ(rows[31], 0xFF);  // no pad there
    EXPECT_FALSE(nd()->internal_mode);

    std::uint8_t status[120];
    ASSERT_EQ(ctrl_cmd26_read(nd(), 3, status), 0);
    EXPECT_EQ(status[0], 0xE0);
}

TEST_F(bank_commands, a_feature_is_set_and_verified_on_every_pad)
{
    bring_up();
    EXPECT_EQ(ctrl_cmd4_write_verify(nd(), 1, 0x91, 0x00000014), 0);
    EXPECT_EQ(test_hooks(card).management_commands_for_test(), 2u);  // the write and its read-back
}

TEST_F(bank_commands, a_bank_that_never_answers_fails_the_verify)
{
    bring_up();
    EXPECT_EQ(ctrl_cmd4_write_verify(nd(), 7, 0x91, 0x14), 0);
    EXPECT_EQ(ctrl_cmd4_write_verify(nd(), 8, 0x91, 0x14), 1);  // no such bank: no reply
}

TEST_F(bank_commands, a_command_without_reply_fails_after_the_wait)
{
    bring_up();
    test_hooks(card).lose_bus_for_test();
    std::uint8_t rows[256];
    EXPECT_EQ(ctrl_cmd21_read(nd(), 0, rows), 1);
    EXPECT_FALSE(nd()->internal_mode);
    EXPECT_EQ(nd()->internal_buffer, nullptr);
}

TEST_F(bank_commands, release_takes_the_queue_and_rings_back_from_the_card)
{
    bring_up();
    ctrl_release(ctrl);
    ctrl = nullptr;
    EXPECT_EQ(test_hooks(card).register_for_test(cmd_queue_base_low), 0u);
    EXPECT_EQ(test_hooks(card).register_for_test(cmd_queue_base_high), 0u);
    EXPECT_EQ(test_hooks(card).post_record_for_test(0, {100}), qvo::card::record_rings::post_result::no_ring);
}

}  // namespace
}  // namespace qvo::driver::test

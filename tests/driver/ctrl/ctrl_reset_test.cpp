#include "driver/ctrl/ctrl_reset.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using lock_and_reset = card_under_test;

TEST_F(lock_and_reset, incomplete_reset_is_flushed_and_the_lock_taken_quietly)
{
    make_card_with("incomplete_reset");
    ctrl_hw_lock_and_reset(regs, "Tarvex (5,0)", 4);
    EXPECT_TRUE(logged("Tarvex (5,0): incomplete reset detected - flushing."));
    EXPECT_EQ(test_hooks(card).register_for_test(0x139C), 0u);
    EXPECT_FALSE(logged("waiting for hardware lock"));
    EXPECT_EQ(test_hooks(card).resets_for_test(), 1u);
    for (unsigned q = 0; q < 4; ++q) {
        EXPECT_EQ(card->read32(0, 0x4000 + 512 * q), 2u);
        EXPECT_EQ(card->read32(0, 0x4000 + 512 * q + 4), 0x800000u);
    }
    EXPECT_EQ(test_hooks(card).register_for_test(0x1000), 0u);
}

TEST_F(lock_and_reset, large_receive_buffer_clears_word_one)
{
    make_card();
    ctrl_params_current().use_large_pcie_rx_buffer = 1;
    ctrl_hw_lock_and_reset(regs, "Tarvex (5,0)", 2);
    EXPECT_EQ(card->read32(0, 0x4000 + 4), 0u);
    EXPECT_EQ(card->read32(0, 0x4000 + 512 + 4), 0u);
}

TEST_F(lock_and_reset, old_firmware_requests_no_lock)
{
    qvo::card::card_description d;
    d.firmware_version = qvo::card::firmware_version_pack(8, 7, 1);
    make_card(d);
    test_hooks(card).hold_lock_for_test(77);  // a wait would never end
    ctrl_hw_lock_and_reset(regs, "Tarvex (5,0)", 1);
    EXPECT_FALSE(logged("waiting for hardware lock"));
    EXPECT_EQ(test_hooks(card).resets_for_test(), 1u);
}

TEST_F(lock_and_reset, a_card_leaving_the_bus_ends_the_wait)
{
    make_card();
    test_hooks(card).hold_lock_for_test(77);
    test_hooks(card).lose_bus_after_lock_reads_for_test(5);
    ctrl_hw_lock_and_reset(regs, "Tarvex (5,0)", 1);
    EXPECT_TRUE(logged("Tarvex (5,0): waiting for hardware lock..."));
    EXPECT_TRUE(logged("Detected lost bus enumeration while waiting for hardware lock."));
    EXPECT_FALSE(logged("hardware lock obtained"));
}

}  // namespace
}  // namespace qvo::driver::test

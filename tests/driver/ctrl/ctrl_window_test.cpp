#include "driver/ctrl/ctrl_window.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "driver/ctrl/channel_fail.h"
#include "platform/card/card_kit.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using namespace qvo::card;

struct window : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        nd.pipeline = &pd;
        pd.bus_present = 1;
    }
    nand_dev nd;
    pipeline_dev pd;
};

TEST_F(window, reads_bytes_low_first_and_never_past_an_odd_length)
{
    test_hooks(card).write_memory_for_test(0x100000, bytes{1, 2, 3, 4, 5, 6});
    std::uint8_t out[6] = {0, 0, 0, 0, 0, 0xEE};
    ASSERT_EQ(ctrl_read_bytes(&nd, 0x100000, 5, out), 0);
    EXPECT_EQ((bytes{out, out + 6}), (bytes{1, 2, 3, 4, 5, 0xEE}));
}

TEST_F(window, directory_walk_finds_records_and_stops_at_bad_ones)
{
    std::uint32_t address = 0, size = 0;
    ASSERT_EQ(ctrl_mgmt_record_find(&nd, 1, &address, &size), 0);
    EXPECT_GT(address, mgmt_directory_address);  // after the microcode archive
    EXPECT_EQ(ctrl_mgmt_record_find(&nd, 7, &address, &size), 1);
    test_hooks(card).write_memory_for_test(mgmt_directory_address, bytes{0x89, 0x19, 0x28, 0x03});
    EXPECT_EQ(ctrl_mgmt_record_find(&nd, 0, &address, &size), 1);
    // A record claiming size 0 would be walked for ever; it ends the walk.
    bytes zero = mgmt_directory_build({{5, {}}});
    zero[8] = zero[9] = zero[10] = zero[11] = 0;
    test_hooks(card).write_memory_for_test(mgmt_directory_address, zero);
    EXPECT_EQ(ctrl_mgmt_record_find(&nd, 1, &address, &size), 1);
}

TEST_F(window, semaphore_is_taken_leased_and_released)
{
    nd.window_semaphore = true;
    std::uint8_t out[2];
    ASSERT_EQ(ctrl_read_bytes(&nd, 0x1F10000, 2, out), 0);
    EXPECT_EQ(test_hooks(card).register_for_test(0x10DC), 39070000u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x10D8), 0u);  // released after the read
}

TEST_F(window, a_lost_card_fails_the_channel_and_the_read)
{
    nd.window_semaphore = true;
    test_hooks(card).hold_lock_for_test(77);
    test_hooks(card).lose_bus_after_lock_reads_for_test(3);
    std::uint8_t out[2];
    EXPECT_EQ(ctrl_read_bytes(&nd, 0x1F10000, 2, out), -5);
    EXPECT_EQ(nd.failure_reason.load(), fail_reason_lost_bus);
    EXPECT_EQ(pd.bus_present, 0);
}

TEST(preallocate_list, whole_items_only)
{
    EXPECT_TRUE(preallocate_listed("1,104729,5", "104729"));
    EXPECT_TRUE(preallocate_listed("104729", "104729"));
    EXPECT_FALSE(preallocate_listed("1047290,5", "104729"));
    EXPECT_FALSE(preallocate_listed("", "104729"));
    EXPECT_FALSE(preallocate_listed("10472", "104729"));
}

}  // namespace
}  // namespace qvo::driver::test

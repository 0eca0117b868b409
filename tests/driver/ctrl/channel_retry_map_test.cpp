// The read-retry map on a card brought up through the driver's code: made
// by channel bring-up over the card's erase blocks, gone with the channel.
#include <gtest/gtest.h>

#include "issue_fixture.h"
#include "driver/bdev/retry_map.h"
#include "driver/ctrl/channel.h"
#include "platform/kernel/pool.h"

namespace qvo::driver::test {
namespace {

constexpr std::uint32_t map_tag = qvo::kernel::pool_tag("rrm4");

TEST_F(issue_card, channel_bring_up_makes_the_retry_map_and_teardown_frees_it)
{
    bring_up();
    read_retry_map* map = retry_map_of(nd());
    ASSERT_NE(map, nullptr);
    EXPECT_GT(nand_bdev_of(nd())->erase_blocks, 0u);
    EXPECT_EQ(map->count, nand_bdev_of(nd())->erase_blocks * 8);
    EXPECT_EQ(qvo::kernel::pool_usage(map_tag).blocks, 1u);
    channel_teardown(nd());
    EXPECT_EQ(retry_map_of(nd()), nullptr);
    EXPECT_EQ(qvo::kernel::pool_usage(map_tag).blocks, 0u);
}

TEST_F(issue_card, a_retry_map_without_memory_fails_the_channel_bring_up)
{
    ASSERT_TRUE(loaded);
    qvo::kernel::pool_fail_after_for_test(map_tag, 0, 1);
    configure();
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_EQ(pd()->minimal_mode_flags & 0x2001, 0x2001u);
    EXPECT_TRUE(logged("General channel initialization failure. error code:-12"));
    EXPECT_EQ(retry_map_of(nd()), nullptr);
}

}  // namespace
}  // namespace qvo::driver::test

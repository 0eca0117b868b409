// Restarting a channel: quiesce, configure again, running once more; a
// failed channel is refused.
#include <gtest/gtest.h>

#include <vector>

#include "driver/bdev/nand_builders.h"
#include "driver/ctrl/channel.h"
#include "driver/ctrl/channel_fail.h"
#include "issue_fixture.h"

namespace qvo::driver::test {
namespace {

struct channel_restart_card : issue_card {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(bring_up());
        ASSERT_EQ(channel_start(nd()), 0);
    }
    // A full bank page of `block` written and read back.
    void round_trip(std::uint16_t block, std::uint32_t seed) {
        const std::uint32_t bytes = page_bytes(block, 0);
        std::vector<std::uint8_t> data = page_pattern(bytes, seed), back(bytes);
        ASSERT_EQ(nand_program_page(nd(), block, 0, data.data(), bytes, true), 0);
        ASSERT_EQ(nand_read_media(nd(), block, 0, back.data(), bytes, 0, nullptr, nullptr), 0);
        EXPECT_EQ(back, data);
    }
};

TEST_F(channel_restart_card, a_running_channel_restarts_and_keeps_working) {
    ASSERT_NO_FATAL_FAILURE(round_trip(20, 1));
    EXPECT_EQ(channel_restart(nd()), 0);
    EXPECT_EQ(nd()->channel_state.load(), channel_state_running);
    ASSERT_NO_FATAL_FAILURE(round_trip(21, 2));
}

TEST_F(channel_restart_card, a_failed_channel_is_refused_and_stays_failed)
{
    channel_fail(nd(), 0);
    ASSERT_EQ(nd()->channel_state.load(), channel_state_failed);
    EXPECT_EQ(channel_restart(nd()), -5);
    EXPECT_EQ(nd()->channel_state.load(), channel_state_failed);
}

}  // namespace
}  // namespace qvo::driver::test

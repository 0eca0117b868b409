#include "driver/ctrl/channel_queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/ctrl/ctrl_params.h"
#include "platform/kernel/cpu.h"

namespace qvo::driver {
namespace {

struct queues : ::testing::Test {
    void SetUp() override { ctrl_params_current() = ctrl_params{}; }
    void TearDown() override { channel_queues_free(&nd); }
    nand_dev nd;
};

TEST_F(queues, several_in_use_name_their_roles_and_only_the_write_queue_carries_requests)
{
    nd.hardware_queues = 16;
    ASSERT_EQ(channel_queues_init(&nd, "Tarvex 0000:05:00.0"), 0);
    ASSERT_GT(nd.queues_in_use, 1u);
    EXPECT_EQ(std::string(nd.queues[0].name), "tarvex-0000:05:00.0-admin");
    EXPECT_EQ(std::string(nd.queues[1].name), "tarvex-0000:05:00.0-write");
    EXPECT_EQ(std::string(nd.queues[2].name), "tarvex-0000:05:00.0-read-0");
    EXPECT_EQ(std::string(nd.queues[15].name), "tarvex-0000:05:00.0-read-13");
    for (unsigned q = 0; q < 16; ++q)
        EXPECT_EQ(nd.queues[q].slots != nullptr, q == 1) << q;
    EXPECT_EQ(nd.primary_ring, 1u);
    for (unsigned ring : nd.cpu_rings)
        EXPECT_TRUE(ring >= 2 && ring < nd.queues_in_use) << ring;
}

TEST_F(queues, one_in_use_gives_every_hardware_queue_slots_and_the_plain_name)
{
    nd.hardware_queues = 2;
    ctrl_params_current().max_requests = 1024;
    ASSERT_EQ(channel_queues_init(&nd, "Tarvex 0000:07:00.0"), 0);
    EXPECT_EQ(nd.queues_in_use, 1u);
    EXPECT_EQ(nd.primary_ring, 0u);
    for (unsigned q = 0; q < 2; ++q) {
        EXPECT_EQ(std::string(nd.queues[q].name), "tarvex-0000:07:00.0") << q;
        ASSERT_NE(nd.queues[q].slots, nullptr) << q;
        EXPECT_TRUE(std::all_of(nd.queues[q].slots, nd.queues[q].slots + 1024, [](std::uint64_t s) { return s == 0; }));
    }
    EXPECT_EQ(nd.queues[2].slots, nullptr);
    EXPECT_EQ(nd.queues[15].owner, &nd);  // every record is set up
}

TEST_F(queues, a_long_name_is_cut_to_the_record)
{
    nd.hardware_queues = 16;
    ASSERT_EQ(channel_queues_init(&nd, "Tarvex a-rather-long-card-name-of-forty-chars"), 0);
    EXPECT_EQ(std::string(nd.queues[15].name).size(), 31u);
}

}  // namespace
}  // namespace qvo::driver

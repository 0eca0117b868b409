#include "driver/ctrl/activity_update.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "driver/ctrl/indicators.h"
#include "driver/ctrl/smp_discover.h"
#include "platform/card/card_images.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

TEST(activity_level, scales_up_to_the_first_threshold_then_squeezes_to_246)
{
    struct row {
        std::uint32_t delta, t1, t2;
        std::uint8_t level;
    };
    const row rows[] = {
        {0, 300, 500, 0},
        {150, 300, 500, 117},
        {300, 300, 500, 235},
        {400, 300, 500, 240},
        {500, 300, 500, 246},
        {501, 300, 500, 246},
        // The product of a large delta and 235 does not overflow 32 bits.
        {299999999, 300000000, 600000000, 234},
        {0xFFFFFFFF, 300000000, 600000000, 246},
    };
    for (const auto& r : rows)
        EXPECT_EQ(activity_level(r.delta, r.t1, r.t2), r.level) << r.delta;
}

using activity = channel_under_test;

TEST_F(activity, traffic_since_the_last_update_sets_the_levels)
{
    bring_up();
    std::uint32_t word = 1;
    nd()->indicator_word = &word;
    nd()->channel_state.store(channel_state_running);
    activity_samples last;
    nd()->physical_bytes_written = 150000000;
    nd()->physical_bytes_read = 700000000;
    activity_indicators_update(nd(), &last);
    // Level A 117 (written), level B 246 (read): the pattern for "B busier".
    EXPECT_EQ(nd()->indicators_last[1], 2u);
    EXPECT_EQ(nd()->indicators_last[2], 3u);
    EXPECT_EQ(nd()->indicators_last[3], 3u);
    EXPECT_EQ(last.written, 150000000u);
    EXPECT_EQ(last.read, 700000000u);
    // Nothing new since: both levels 0.
    activity_indicators_update(nd(), &last);
    EXPECT_EQ(nd()->indicators_last[1], 0u);
    EXPECT_EQ(nd()->indicators_last[2], 1u);
    nd()->indicator_word = nullptr;
}

TEST_F(activity, the_beacon_reaches_the_card_through_the_running_monitor)
{
    bring_up();
    pipeline.mapped_block = 7;
    ASSERT_NE(nd()->indicator_word, nullptr);
    ASSERT_EQ(channel_start(nd()), 0);
    ASSERT_TRUE(eventually([&] { return std::atomic_ref(nd()->indicators_applied).load(); }));
    std::uint32_t slot = 1;
    ASSERT_EQ(beacon_callback(pd(), &slot), 0);
    qvo::kernel::clock_advance_for_test(1000000);
    const unsigned beacon[4] = {1, 1, 1, 1};
    EXPECT_TRUE(eventually([&] { return indicators_shown(nd(), beacon); }));
    if (nd()->smp.paths[smp_function_2000].state == 1) {
        auto& key = test_hooks(card).pmp_node_for_test({1, 1})->keys[qvo::card::indicator_key];
        EXPECT_EQ(key[1], 1);
        EXPECT_EQ(key[2], 1);
        EXPECT_EQ(key[4], 1);
    } else {
        EXPECT_EQ(test_hooks(card).twi_device_for_test(0xC4)->registers[5], 0x54);  // modes 1, 1, 1 and the inverted first
    }
    channel_stop(nd());
}

}  // namespace
}  // namespace qvo::driver::test

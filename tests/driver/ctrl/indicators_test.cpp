#include "driver/ctrl/indicators.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "driver/ctrl/smp_discover.h"
#include "platform/card/card_images.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

struct indicators : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        nd.indicator_word = &word;
        pd_storage.nand.regs = regs;
    }
    std::uint8_t reg5() { return test_hooks(card).twi_device_for_test(0xC4)->registers[5]; }
    nand_dev nd;
    pipeline_dev pd_storage;
    std::uint32_t word = 1;
};

TEST_F(indicators, levels_map_to_modes_on_the_indicator_controller)
{
    const struct {
        unsigned a, b;
        std::uint32_t word;
        bool forced;
        std::uint8_t reg;
    } cases[] = {
        // m0' = 1 for m0 = 0; m1 from A; m2, m3 from B.
        {0, 0, 1, false, 0x1 | 0 << 2 | 1 << 4 | 0 << 6},
        {200, 50, 1, false, 0x1 | 3 << 2 | 2 << 4 | 3 << 6},
        {50, 200, 1, false, 0x1 | 2 << 2 | 3 << 4 | 3 << 6},
        {50, 200, 2, false, 0x0 | 1 << 2 | 1 << 4 | 1 << 6},  // beacon
        {50, 200, 1, true, 0x0},                              // forced: normal only
    };
    for (const auto& c : cases) {
        word = c.word;
        nd.indicators_applied = false;
        activity_indicators_set(&nd, c.a, c.b, c.forced);
        EXPECT_EQ(reg5(), c.reg) << c.a << "/" << c.b << " word " << c.word;
    }
}

TEST_F(indicators, an_unchanged_outcome_sends_nothing)
{
    activity_indicators_set(&nd, 10, 10, false);
    unsigned writes = test_hooks(card).twi_device_for_test(0xC4)->writes;
    activity_indicators_set(&nd, 20, 20, false);  // same modes
    EXPECT_EQ(test_hooks(card).twi_device_for_test(0xC4)->writes, writes);
}

TEST_F(indicators, discovered_processors_take_the_indicators_by_key)
{
    ASSERT_EQ(pmp_init(&nd.link, &nd.regs, nd.pmp_mutex), 0);
    smp_discover(&nd);
    activity_indicators_set(&nd, 200, 0, false);
    auto& key = test_hooks(card).pmp_node_for_test({1, 1})->keys[qvo::card::indicator_key];
    ASSERT_GE(key.size(), 5u);
    EXPECT_EQ(key[1], 0);  // indicator 0 at offset 1
    EXPECT_EQ(key[2], 3);  // indicator 1 at offset 2
    EXPECT_EQ(key[4], 1);  // indicator 2 at offset 4
    EXPECT_FALSE(indicator_set_pmp(&nd, 0, 4));
}

TEST_F(indicators, beacon_sets_and_answers)
{
    pd_storage.nand.indicator_word = &word;
    std::uint32_t slot = 1;
    beacon_callback(&pd_storage, &slot);
    EXPECT_EQ(word, 2u);
    slot = 2;
    beacon_callback(&pd_storage, &slot);
    EXPECT_EQ(slot, 1u);
    slot = 0;
    beacon_callback(&pd_storage, &slot);
    EXPECT_EQ(word, 1u);
    slot = 2;
    beacon_callback(&pd_storage, &slot);
    EXPECT_EQ(slot, 0u);
}

}  // namespace
}  // namespace qvo::driver::test

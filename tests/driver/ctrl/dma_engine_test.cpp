// The DMA engine on a card brought up through the driver's code: started
// with the channel, stopped and reset on the way down, and a stop that
// stays busy waited for no longer than its limit.
#include "driver/ctrl/dma_engine.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ctrl_fixture.h"
#include "driver/ctrl/channel.h"
#include "driver/ctrl/channel_quiesce.h"
#include "driver/ctrl/pipeline_hooks.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using command_log = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct dma_engine : card_under_test {
    void SetUp() override
    {
        make_card();
        ASSERT_EQ(configure(), 0);
    }
    // The engine commands the card saw after the first `from`.
    command_log commands_since(std::size_t from) const
    {
        command_log all = test_hooks(card).dma_commands_for_test();
        return command_log(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
    static command_log stop_sequence()
    {
        command_log expected;
        for (std::uint32_t reg : {0x110Cu, 0x1110u, 0x1114u})
            for (std::uint32_t value : {0xFA02u, 0x800000u, 0u})
                expected.emplace_back(reg, value);
        return expected;
    }
};

TEST_F(dma_engine, channel_bring_up_starts_each_control_register)
{
    EXPECT_EQ(test_hooks(card).dma_commands_for_test(),
              (command_log{{0x110C, 0xF903}, {0x1110, 0xF903}, {0x1114, 0xF903}}));
    EXPECT_EQ(nd()->engine.queues_started, 1);
    EXPECT_FALSE(test_hooks(card).dma_stopped_for_test());
}

TEST_F(dma_engine, a_reset_stops_resets_and_idles_each_register_in_order_once)
{
    std::size_t before = test_hooks(card).dma_commands_for_test().size();
    EXPECT_EQ(ctrl_engine_reset(nd()), 0);
    EXPECT_EQ(commands_since(before), stop_sequence());
    EXPECT_TRUE(test_hooks(card).dma_stopped_for_test());
    EXPECT_EQ(nd()->engine.queues_started, 0);
    // Not started any more: a second reset writes nothing.
    ctrl_engine_reset(nd());
    EXPECT_EQ(commands_since(before).size(), 9u);
}

TEST_F(dma_engine, the_bring_up_table_and_engines_off_reset_the_engine)
{
    std::size_t before = test_hooks(card).dma_commands_for_test().size();
    EXPECT_EQ(pipeline_hooks_current().engine_reset(nd()), 0);  // no longer -95
    EXPECT_EQ(commands_since(before), stop_sequence());
    ctrl_queues_start(nd());
    before = test_hooks(card).dma_commands_for_test().size();
    ctrl_engines_off(nd());
    EXPECT_EQ(commands_since(before), stop_sequence());
}

// A register that stays busy is waited for 10 ms at a time, at most 10
// times per wait, and the sequence goes on regardless.
TEST_F(dma_engine, busy_waits_are_bounded_and_the_sequence_completes)
{
    struct row {
        unsigned stall_reads;
        std::uint64_t expected_us;  // 3 registers x (stop + reset waits) x 10 ms
    };
    for (const row& r : {row{0, 0}, row{3, 3 * 6 * 10000ull}, row{1000, 3 * 20 * 10000ull}}) {
        ctrl_queues_start(nd());
        test_hooks(card).stall_dma_for_test(r.stall_reads);
        std::size_t before = test_hooks(card).dma_commands_for_test().size();
        std::uint64_t start = qvo::kernel::clock_us();
        ctrl_engine_reset(nd());
        EXPECT_EQ(qvo::kernel::clock_us() - start, r.expected_us) << r.stall_reads;
        EXPECT_EQ(commands_since(before), stop_sequence()) << r.stall_reads;
    }
    test_hooks(card).stall_dma_for_test(0);
}

TEST_F(dma_engine, release_stops_the_engine_and_resets_the_queue_slots)
{
    ctrl_release(ctrl);
    ctrl = nullptr;
    EXPECT_TRUE(test_hooks(card).dma_stopped_for_test());
    EXPECT_EQ(test_hooks(card).dma_commands_for_test().back(), (std::pair<std::uint32_t, std::uint32_t>{0x1114, 0}));
    // Slot 0: 1 to its word at 0x64, then 2 to its control word.
    EXPECT_EQ(card->read32(0, 0x4000 + 0x64), 1u);
    EXPECT_EQ(card->read32(0, 0x4000), 2u);
}

TEST_F(dma_engine, a_card_in_minimal_mode_never_starts_the_engine)
{
    ctrl_release(ctrl);
    ctrl = nullptr;
    make_card();
    ctrl_params_current().force_minimal_mode = 1;
    ASSERT_EQ(configure(), 0);
    ASSERT_TRUE(pd()->minimal_mode_flags & 1);
    EXPECT_TRUE(test_hooks(card).dma_commands_for_test().empty());
    channel_teardown(nd());
    EXPECT_TRUE(test_hooks(card).dma_commands_for_test().empty());
}

}  // namespace
}  // namespace qvo::driver::test

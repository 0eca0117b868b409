// Quiesce and engines-off on a card brought up through the driver's code,
// with the request pipeline stood in by counting hooks.
#include "driver/ctrl/channel_quiesce.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "driver/support/pipeline_ops_swap.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

// What the stand-in pipeline saw; one fixture at a time uses it.
struct pipeline_calls {
    int pending_answers = 0;  // requests_pending answers 1 this many times
    int pending = 0, closed = 0, flushed = 0, reset = 0;
};
pipeline_calls calls;

struct stop_side : card_under_test {
    void SetUp() override {
        calls = pipeline_calls{};
        pipeline_hooks& stand_in = ops.ops.bring_up;
        stand_in.requests_pending = [](nand_dev*) {
            ++calls.pending;
            return calls.pending_answers-- > 0 ? 1 : 0;
        };
        stand_in.submit_close = [](nand_dev*) { return ++calls.closed, 0; };
        stand_in.flush_wait = [](nand_dev*) { return ++calls.flushed, 0; };
        stand_in.engine_reset = [](nand_dev*) { return ++calls.reset, 0; };
        ops.install();
        make_card();
        ASSERT_EQ(configure(), 0);
        ASSERT_FALSE(nd()->rings.empty());
    }
    void TearDown() override { ops.restore(); }
    pipeline_ops_swap ops;
};

TEST_F(stop_side, quiesce_waits_for_the_pipeline_and_drains_the_rings_meanwhile) {
    calls.pending_answers = 3;
    test_hooks(card).post_record_for_test(0, {100});  // an upset reported while waiting
    channel_quiesce(nd());
    EXPECT_EQ(calls.pending, 4);
    EXPECT_EQ(nd()->counters.single_bit.load(), 1u);
    EXPECT_EQ(calls.closed, 1);
    EXPECT_EQ(calls.flushed, 1);
}

TEST_F(stop_side, a_failure_while_waiting_ends_the_wait) {
    calls.pending_answers = 1000000;      // a request that never completes
    test_hooks(card).post_record_for_test(0, {93});  // read-path parity: the channel fails
    channel_quiesce(nd());
    EXPECT_EQ(nd()->channel_state.load(), channel_state_failed);
    EXPECT_EQ(calls.pending, 1);
    EXPECT_EQ(calls.closed, 1);
}

TEST_F(stop_side, a_failed_channel_skips_the_wait_but_closes_submissions) {
    nd()->channel_state = channel_state_failed;
    calls.pending_answers = 1000000;
    channel_quiesce(nd());
    EXPECT_EQ(calls.pending, 0);
    EXPECT_EQ(calls.closed, 1);
    EXPECT_EQ(calls.flushed, 1);
}

TEST_F(stop_side, engines_off_masks_everything_resets_the_engines_and_nudges_every_queue) {
    ctrl_engines_off(nd());
    EXPECT_EQ(test_hooks(card).register_for_test(0x2004), 0xFFFFFFFFu);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2008), 0xFFFFFFFFu);
    EXPECT_EQ(calls.reset, 1);
    for (unsigned q = 0; q < nd()->hardware_queues; ++q)
        EXPECT_EQ(card->read32(0, 0x4000 + 512ull * q + 0x64), 1u) << q;
}

TEST(stop_side_without_pipeline, quiesce_returns_at_once) {
    nand_dev nd;
    channel_quiesce(&nd);  // every pipeline step answers "not there"
    SUCCEED();
}

}  // namespace
}  // namespace qvo::driver::test

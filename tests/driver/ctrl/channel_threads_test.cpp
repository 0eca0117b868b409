#include "driver/ctrl/channel_threads.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/port/kqvo_mem.h"
#include "platform/kernel/pool.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using channel_threads = channel_under_test;

// A pipeline-credit record: the drain keeps its 16-bit value.
std::vector<std::uint32_t> credit_record(std::uint32_t credit) { return {0x2D | credit << 8}; }

TEST_F(channel_threads, worker_and_poller_start_run_and_stop)
{
    bring_up();
    pipeline.mapped_block = 7;
    ASSERT_EQ(channel_start(nd()), 0);
    EXPECT_EQ(flags() & (chan_worker_exited | chan_poller_exited), 0u);
    EXPECT_TRUE(flags() & chan_smp_running);

    // The poller finds a record no interrupt announced.
    ASSERT_EQ(test_hooks(card).post_record_for_test(0, credit_record(0x1234)), qvo::card::record_rings::post_result::posted);
    EXPECT_TRUE(eventually([&] { return nd()->counters.pipeline_credit == 0x1234; }));

    // Work for the worker wakes it at once.
    nd()->channel_flags.fetch_or(chan_selection);
    channel_wake_worker(nd());
    EXPECT_TRUE(eventually([&] { return pipeline.selections.load() == 1; }));

    channel_stop(nd());
    EXPECT_EQ(flags() & (chan_worker_exited | chan_poller_exited), chan_worker_exited | chan_poller_exited);
    EXPECT_FALSE(flags() & chan_smp_running);
    EXPECT_FALSE(logged("Timed out waiting"));
    EXPECT_FALSE(nd()->threads.started);
}

TEST_F(channel_threads, without_a_poll_period_only_the_worker_runs)
{
    ctrl_params_current().completion_poll_ms = 0;
    bring_up();
    pipeline.mapped_block = 7;
    ASSERT_EQ(channel_start(nd()), 0);
    EXPECT_EQ(flags() & (chan_worker_exited | chan_poller_exited), chan_poller_exited);
    channel_stop(nd());
    EXPECT_TRUE(flags() & chan_worker_exited);
    EXPECT_FALSE(logged("Timed out waiting"));
}

TEST_F(channel_threads, a_channel_failure_wakes_the_sleeping_worker)
{
    ctrl_params_current().completion_poll_ms = 0;  // no poller to pass the news on
    channel_worker_nap_for_test(3600000000ull);     // only a wake ends the worker's nap
    bring_up();
    pipeline.mapped_block = 7;
    ASSERT_EQ(channel_start(nd()), 0);
    ASSERT_TRUE(eventually([&] { return (flags() & chan_worker_awake) == 0; }));
    channel_fail(nd(), 9);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(pipeline.lock);
        return !pipeline.states.empty();
    }));
    std::lock_guard lock(pipeline.lock);
    EXPECT_EQ(pipeline.states.back(), channel_state_failed);
}

TEST_F(channel_threads, a_worker_that_cannot_start_fails_the_start_and_a_missing_poller_does_not)
{
    bring_up();
    pipeline.mapped_block = 7;
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_THREAD, 0, 1);  // the worker's start record
    EXPECT_EQ(channel_start(nd()), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_TRUE(logged("Failed to allocate thread context structure."));
    EXPECT_FALSE(logged("Timed out waiting"));
    EXPECT_TRUE(pipeline.programmed.empty());

    qvo::kernel::trace_capture_clear_for_test();
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_THREAD, 1, 1);  // the poller's
    EXPECT_EQ(channel_start(nd()), 0);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_TRUE(flags() & chan_poller_exited);
    channel_stop(nd());
    EXPECT_FALSE(logged("Timed out waiting"));
}

TEST_F(channel_threads, a_drain_that_leaves_completions_wakes_the_sleeping_worker)
{
    ctrl_params_current().completion_poll_ms = 0;
    channel_worker_nap_for_test(3600000000ull);  // only a wake ends the worker's nap
    bring_up();
    pipeline.mapped_block = 7;
    ASSERT_EQ(channel_start(nd()), 0);
    ASSERT_TRUE(eventually([&] { return (flags() & chan_worker_awake) == 0; }));
    // A credit record is work for the worker.
    test_hooks(card).post_record_for_test(0, credit_record(0x42));
    intr_ring_drain(&nd()->intr[0]);
    EXPECT_TRUE(eventually([&] { return pipeline.complete_passes.load() > 0; }));
}

TEST_F(channel_threads, a_stop_that_times_out_names_the_thread_left_running)
{
    channel_stop_slice_for_test(1000);
    bring_up();
    pipeline.mapped_block = 7;
    pipeline.hold_selection = &hold;
    ASSERT_EQ(channel_start(nd()), 0);
    nd()->channel_flags.fetch_or(chan_selection);
    channel_wake_worker(nd());
    ASSERT_TRUE(eventually([&] { return pipeline.selections.load() == 1; }));

    channel_stop(nd());
    EXPECT_TRUE(logged("zdv0:0: Timed out waiting for WORKER1 to exit"));
    EXPECT_FALSE(logged("Timed out waiting for POLLER to exit"));
    EXPECT_TRUE(nd()->threads.started);  // the worker still runs

    hold.set();
    EXPECT_TRUE(eventually([&] { return (flags() & chan_worker_exited) != 0; }));
    nd()->threads.started = false;
}

TEST_F(channel_threads, forced_pass_drains_the_primary_ring_and_lets_it_interrupt_again)
{
    bring_up();
    intr_ring& ring = nd()->intr[nd()->primary_ring];
    ring.flags.fetch_and(~ring_unmasked);
    for (std::uint32_t credit : {1u, 2u, 3u})
        test_hooks(card).post_record_for_test(nd()->primary_ring, credit_record(credit));
    channel_service_pass(nd(), true);
    EXPECT_EQ(nd()->counters.pipeline_credit, 3u);
    EXPECT_FALSE(channel_rings_unread(nd()));
    EXPECT_TRUE(ring.flags.load() & ring_unmasked);
}

TEST_F(channel_threads, forced_pass_reports_a_state_change_once_and_finishes_completions)
{
    bring_up();
    nd()->channel_flags.fetch_or(chan_needs_completion);
    nd()->channel_state.store(channel_state_running);
    channel_service_pass(nd(), true);
    channel_service_pass(nd(), true);
    EXPECT_EQ(pipeline.states, std::vector<int>{channel_state_running});
    EXPECT_EQ(pipeline.complete_passes.load(), 1);
    EXPECT_FALSE(flags() & chan_needs_completion);
}

TEST_F(channel_threads, a_pass_without_force_only_issues)
{
    bring_up();
    nd()->channel_flags.fetch_or(chan_needs_completion | chan_needs_issue | chan_needs_flush);
    nd()->channel_state.store(channel_state_running);
    channel_service_pass(nd(), false);
    EXPECT_EQ(pipeline.issue_loops.load(), 1);
    EXPECT_EQ(pipeline.write_closes.load(), 1);
    EXPECT_EQ(pipeline.complete_passes.load(), 0);
    EXPECT_TRUE(pipeline.states.empty());
    EXPECT_EQ(flags() & (chan_needs_issue | chan_needs_flush), 0u);
}

TEST_F(channel_threads, issue_leaves_a_busy_submit_lock_to_the_worker_and_a_partial_group_open)
{
    bring_up();
    nd()->channel_flags.fetch_or(chan_needs_issue);
    {
        std::lock_guard busy(nd()->threads.submit_lock);
        std::thread other([&] { channel_issue_pending(nd(), false); });
        other.join();
    }
    EXPECT_EQ(pipeline.issue_loops.load(), 0);
    EXPECT_TRUE(flags() & chan_needs_issue);

    // A write group partly issued keeps the open write open.
    nd()->channel_flags.fetch_or(chan_needs_flush | chan_group_partial);
    channel_issue_pending(nd(), true);
    EXPECT_EQ(pipeline.issue_loops.load(), 1);
    EXPECT_EQ(pipeline.write_closes.load(), 0);
    EXPECT_TRUE(flags() & chan_needs_flush);
}

TEST_F(channel_threads, queued_requests_are_issued_even_when_nobody_asked)
{
    bring_up();
    pipeline.pending = 2;
    channel_issue_pending(nd(), true);
    EXPECT_EQ(pipeline.issue_loops.load(), 1);
    channel_issue_pending(nd(), true);  // nothing left, nothing asked
    EXPECT_EQ(pipeline.issue_loops.load(), 1);
}

TEST_F(channel_threads, worker_is_needed_for_flags_state_changes_and_the_ten_second_check)
{
    bring_up();
    nand_dev* n = nd();
    n->threads.last_check_us.store(kqvo_get_usecs());
    n->threads.last_state.store(n->channel_state.load());
    EXPECT_EQ(channel_worker_needed(n), 0);
    for (std::uint32_t bit : {chan_stop, chan_needs_issue, chan_needs_completion, chan_selection}) {
        n->channel_flags.fetch_or(bit);
        EXPECT_EQ(channel_worker_needed(n), 1) << std::hex << bit;
        n->channel_flags.fetch_and(~bit);
    }
    n->channel_state.store(channel_state_running);
    EXPECT_EQ(channel_worker_needed(n), 1);
    n->threads.last_state.store(channel_state_running);
    qvo::kernel::clock_advance_for_test(channel_check_period_us);
    EXPECT_EQ(channel_worker_needed(n), 1);
    // A failed channel has no ten-second checks left to run.
    n->channel_state.store(channel_state_failed);
    n->threads.last_state.store(channel_state_failed);
    EXPECT_EQ(channel_worker_needed(n), 0);
}

}  // namespace
}  // namespace qvo::driver::test

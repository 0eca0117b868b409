#include "driver/ctrl/channel_watchdog.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "driver/ctrl/channel_fail.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using watchdog = channel_under_test;

constexpr std::uint64_t s = 1000000;

struct stuck_case {
    const char* name;
    std::uint64_t age_s;
    std::uint64_t since_completion_s;
    bool stuck;
};

TEST_F(watchdog, stuck_by_age_or_by_age_and_silence)
{
    bring_up();
    const stuck_case cases[] = {
        {"recent completions keep a 60 s request alive", 60, 1, false},
        {"60 s with 50 s of silence is stuck", 60, 50, true},
        {"49 s is never stuck by silence", 49, 400, false},
        {"301 s is stuck whatever completes", 301, 1, true},
        {"300 s exactly is stuck", 300, 0, true},
    };
    const std::uint64_t now = 1000 * s;
    for (const auto& c : cases) {
        nd()->threads.last_completion_us.store(now - c.since_completion_s * s);
        EXPECT_EQ(watchdog_check(nd(), now, now - c.age_s * s, false, false), c.stuck) << c.name;
    }
    EXPECT_FALSE(watchdog_check(nd(), now, now + 1, false, false)) << "issued after now";
}

TEST_F(watchdog, reported_checks_name_the_kind_and_the_times)
{
    bring_up();
    const std::uint64_t now = 1000 * s;
    nd()->threads.last_completion_us.store(now - 1 * s);
    EXPECT_TRUE(watchdog_check(nd(), now, now - 301 * s, false, true));
    EXPECT_TRUE(logged("zdv0:0: Watchdog fired - request stuck issued 301000000 (1000000000, 699000000) us ago"));
    nd()->threads.last_completion_us.store(now - 55 * s);
    EXPECT_TRUE(watchdog_check(nd(), now, now - 60 * s, true, true));
    EXPECT_TRUE(logged("zdv0:0: Watchdog fired - flush stuck issued 60000000 us ago last completion 55000000 us ago"));
}

struct service_watchdog : watchdog {
    void SetUp() override
    {
        bring_up();
        nd()->channel_state.store(channel_state_running);
        nd()->threads.last_state.store(channel_state_running);
        nd()->threads.last_check_us.store(kqvo_get_usecs());
    }
    // Ten seconds later, one forced service pass.
    void next_check()
    {
        qvo::kernel::clock_advance_for_test(channel_check_period_us);
        channel_service_pass(nd(), true);
    }
    void request_stuck()
    {
        pipeline.has_request = true;
        pipeline.request.request = reinterpret_cast<nand_request*>(&pipeline);
        pipeline.request.issue_us = kqvo_get_usecs();
        qvo::kernel::clock_advance_for_test(watchdog_limit_us);
    }
};

TEST_F(service_watchdog, a_stuck_request_fails_the_channel_with_a_dump)
{
    request_stuck();
    next_check();
    EXPECT_EQ(nd()->channel_state.load(), channel_state_failed);
    EXPECT_EQ(nd()->failure_reason.load(), fail_reason_stuck);
    EXPECT_TRUE(logged("stuck req"));
    EXPECT_EQ(pipeline.dumps, std::vector<std::string>{"    "});
}

TEST_F(service_watchdog, no_check_before_ten_seconds)
{
    request_stuck();
    nd()->threads.last_check_us.store(kqvo_get_usecs() - channel_check_period_us + 1);
    channel_service_pass(nd(), true);
    EXPECT_EQ(nd()->channel_state.load(), channel_state_running);
}

TEST_F(service_watchdog, records_waiting_in_a_ring_are_drained_before_anything_fails)
{
    request_stuck();
    test_hooks(card).post_record_for_test(0, {0x2D | 0x77 << 8});
    next_check();
    EXPECT_EQ(nd()->channel_state.load(), channel_state_running);
    EXPECT_EQ(nd()->counters.pipeline_credit, 0x77u);
    EXPECT_FALSE(logged("stuck req"));
    next_check();  // still stuck with nothing left to drain
    EXPECT_EQ(nd()->channel_state.load(), channel_state_failed);
}

TEST_F(service_watchdog, while_priming_a_stuck_request_is_one_line)
{
    request_stuck();
    nd()->threads.priming.store(true);
    next_check();
    nd()->threads.priming.store(false);
    EXPECT_EQ(nd()->channel_state.load(), channel_state_failed);
    EXPECT_TRUE(logged("zdv0:0: pipeline flush failed."));
    EXPECT_FALSE(logged("stuck req"));
    EXPECT_FALSE(logged("Watchdog fired"));
    EXPECT_TRUE(pipeline.dumps.empty());
}

TEST_F(service_watchdog, a_stuck_flush_is_named_by_its_position_bank_and_tag)
{
    pipeline.has_flush = true;
    pipeline.flush = watchdog_flush{{11, 22, 33}, 5, 0x1F, 9, kqvo_get_usecs(), 4, 6};
    qvo::kernel::clock_advance_for_test(watchdog_limit_us);
    next_check();
    EXPECT_EQ(nd()->channel_state.load(), channel_state_failed);
    EXPECT_TRUE(logged("stuck flush 11:33(22) bank 5 tag 0x1f seq 9 bcomp 0x0 comp 4 req 6."));
}

TEST_F(service_watchdog, a_failed_channel_fails_every_outstanding_request_once)
{
    int a = 0, b = 0, c = 0;
    pipeline.outstanding = {reinterpret_cast<nand_request*>(&a), reinterpret_cast<nand_request*>(&b),
                            reinterpret_cast<nand_request*>(&c)};
    nd()->threads.pending_requests.store(2);
    nd()->channel_flags.fetch_or(chan_needs_issue);
    channel_fail(nd(), 7);
    channel_service_pass(nd(), true);
    EXPECT_EQ(pipeline.failed.size(), 3u);
    EXPECT_EQ(nd()->threads.pending_requests.load(), 0u);
    EXPECT_FALSE(flags() & chan_needs_issue);
    EXPECT_TRUE(flags() & chan_needs_completion);
    EXPECT_TRUE(logged("zdv0:0: failed 3 requests from bad state"));

    qvo::kernel::trace_capture_clear_for_test();
    channel_service_pass(nd(), true);
    EXPECT_EQ(pipeline.failed.size(), 3u);
    EXPECT_FALSE(logged("requests from bad state"));
    EXPECT_EQ(pipeline.issue_loops.load(), 0);  // nothing is issued on a failed channel
}

}  // namespace
}  // namespace qvo::driver::test

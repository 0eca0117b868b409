// The agent's debug record: empty without the debug option, opened with a
// fresh run id on every start, and complete only with its required fields.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "lib/qvo_mgmt/mgmt_attr/agent_debug_record.h"

namespace qvo {
namespace {

TEST(AgentDebugRecord, OpensTheAgentBranchWithAFreshRunId) {
    QvoDebug idle;
    EXPECT_FALSE(idle.has_agent_dbg());
    EXPECT_FALSE(idle.has_driver_dbg());
    EXPECT_EQ(idle.ByteSizeLong(), 0u);

    const std::int64_t now = std::time(nullptr);
    QvoDebug first;
    QvoDebug second;
    ASSERT_TRUE(begin_agent_debug_run(first, now));
    ASSERT_TRUE(begin_agent_debug_run(second, now));
    EXPECT_TRUE(first.has_agent_dbg());
    EXPECT_FALSE(first.has_driver_dbg());
    EXPECT_EQ(first.agent_dbg().start_ts(), now);
    EXPECT_EQ(first.agent_dbg().frame_hist_size(), 0);
    EXPECT_TRUE(std::regex_match(first.agent_dbg().agent_run_id(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                            "[0-9a-f]{12}")));
    EXPECT_NE(first.agent_dbg().agent_run_id(), second.agent_dbg().agent_run_id());
    EXPECT_TRUE(first.IsInitialized());
}

TEST(AgentDebugRecord, FramesAndHeraldRunsNeedTheirDurations) {
    QvoDebug record;
    ASSERT_TRUE(begin_agent_debug_run(record, 1));
    AgentFrameHistory* frame = record.mutable_agent_dbg()->add_frame_hist();
    EXPECT_FALSE(record.IsInitialized()) << "a frame without its length";
    frame->set_total_time_elapsed_usec(10);
    EXPECT_TRUE(record.IsInitialized()) << "ts may be missing";
    HeraldRun* run = frame->add_herald_run();
    run->set_herald_id("uuid_host_9051");
    EXPECT_FALSE(record.IsInitialized()) << "a herald run without its length";
    run->set_total_time_elapsed_usec(5);
    EXPECT_TRUE(record.IsInitialized());
}

}  // namespace
}  // namespace qvo

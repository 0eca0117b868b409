// The frame loop on a driven clock: update passes, herald passes, sleeps,
// overruns and late herald runs.
#include <gtest/gtest.h>

#include <boost/thread/exceptions.hpp>

#include "lib/qvo_mgmt/mobj/sdk_product.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"
#include "log_capture.h"
#include "platform/win32/event_log.h"
#include "support/temp_dir.h"
#include "util/qvo-agent/agent_service.h"

namespace qvo {
namespace {

using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

// Time moves only when the loop sleeps or a test step says so; the sleep
// that would exceed `sleeps_allowed` ends the loop as a stop would.
struct driven_clock : frame_clock {
    ptime t = ptime(boost::gregorian::date(2026, 12, 1), seconds(0));
    std::vector<long long> sleeps;
    std::size_t sleeps_allowed = 0;
    ptime now() override { return t; }
    void sleep(long long ms) override {
        if (sleeps.size() == sleeps_allowed) throw boost::thread_interrupted();
        sleeps.push_back(ms);
        t += boost::posix_time::milliseconds(ms);
    }
};

struct fake_heralds : herald_runner {
    std::uint32_t interval = no_herald_interval;
    int runs = 0;
    int rerun_requests = 0;
    bool started = false, stopped = false;
    std::set<managed_object_type> wanted;
    void set_base_directory() override {}
    void start(std::shared_ptr<veltra_data_mgr>, std::shared_ptr<app_settings>) override {
        started = true;
    }
    bool run() override {
        ++runs;
        if (rerun_requests > 0) {
            --rerun_requests;
            return true;
        }
        return false;
    }
    std::uint32_t next_run_interval(bool) override { return interval; }
    std::uint32_t key_scan_interval() const override { return 30; }
    const std::set<managed_object_type>& priority_objects() const override { return wanted; }
    void shutdown() override { stopped = true; }
};

// A data manager whose pass only counts, may take time on the clock, and
// calls the heralds' hook once, as after its one object manager.
struct counting_data_mgr : veltra_data_mgr {
    explicit counting_data_mgr(std::shared_ptr<driven_clock> c)
        : veltra_data_mgr(nullptr, false, false), clock(std::move(c)) {}
    void update(update_cache_callback* callback) override {
        ++passes;
        clock->t += pass_time;
        if (callback) callback->run_heralds_if_ready(mobj_type_command);
    }
    std::shared_ptr<driven_clock> clock;
    boost::posix_time::time_duration pass_time = seconds(0);
    int passes = 0;
};

class frame_loop : public testing::Test {
protected:
    void SetUp() override { clear_product_registry(); }
    test::temp_dir dir{"frames"};
    std::shared_ptr<driven_clock> clock = std::make_shared<driven_clock>();
    std::shared_ptr<fake_heralds> heralds = std::make_shared<fake_heralds>();
    std::shared_ptr<counting_data_mgr> data = std::make_shared<counting_data_mgr>(clock);
    test::log_capture log{"service"};

    void run(bool run_once = false) {
        service agent(dir.path(), dir.path(), dir.path(), dir.path(), dir.path(), nullptr, run_once,
                      false, "", false);
        agent.set_clock_for_test(clock);
        agent.set_herald_runner_for_test(heralds);
        agent.run_event_loop_for_test(data);
    }
    int count(const std::string& level, const std::string& text) {
        int n = 0;
        for (const auto& l : log.lines())
            if (l.level == level && l.text.find(text) != std::string::npos) ++n;
        return n;
    }
};

TEST_F(frame_loop, without_heralds_one_update_pass_then_herald_passes_every_30_s) {
    clock->sleeps_allowed = 5;
    run();
    EXPECT_EQ(data->passes, 1);
    EXPECT_EQ(heralds->runs, 6);  // one per frame, the first from inside the pass
    EXPECT_EQ(clock->sleeps, std::vector<long long>(5, 30000));
    EXPECT_EQ(count("DEBUG", "Next herald update interval: 31556926"), 6);
    EXPECT_TRUE(heralds->started);
    EXPECT_TRUE(heralds->stopped);
    EXPECT_EQ(count("DEBUG", "Agent run thread interrupted"), 1);
    EXPECT_EQ(count("TRACE", "run_event_loop exiting"), 1);
}

TEST_F(frame_loop, a_push_interval_paces_update_passes) {
    heralds->interval = 15;
    clock->sleeps_allowed = 4;
    run();
    EXPECT_EQ(data->passes, 5);
    EXPECT_EQ(clock->sleeps, std::vector<long long>(4, 15000));
}

TEST_F(frame_loop, run_once_runs_one_frame_without_sleeping) {
    clock->sleeps_allowed = 0;
    run(true);
    EXPECT_EQ(data->passes, 1);
    EXPECT_TRUE(clock->sleeps.empty());
    EXPECT_TRUE(heralds->stopped);
    EXPECT_EQ(count("DEBUG", "Agent run thread interrupted"), 0);
}

TEST_F(frame_loop, a_herald_asking_for_another_round_skips_the_sleep) {
    heralds->interval = 15;
    heralds->rerun_requests = 1;
    clock->sleeps_allowed = 1;
    run();
    // Frame 1 asked for a rerun: frame 2 came at once; frame 2 slept.
    EXPECT_EQ(clock->sleeps.size(), 1u);
    EXPECT_EQ(heralds->runs, 2);
}

TEST_F(frame_loop, overruns_are_debug_up_to_ten_times_the_interval_then_warnings) {
    const struct {
        int pass_seconds;
        const char* level;
    } cases[] = {{15, nullptr}, {16, "DEBUG"}, {150, "DEBUG"}, {151, "WARN"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass_seconds);
        test::log_capture frame_log("service");
        clock = std::make_shared<driven_clock>();
        data = std::make_shared<counting_data_mgr>(clock);
        heralds = std::make_shared<fake_heralds>();
        heralds->interval = 15;
        data->pass_time = seconds(c.pass_seconds);
        run(true);
        std::string level;
        for (const auto& l : frame_log.lines())
            if (l.text.find("update_cache_interval: 00:00:15") != std::string::npos)
                level = l.level;
        EXPECT_EQ(level, c.level ? c.level : "");
    }
    bool reported = false;
    for (const auto& e : win32::read_event_journal())
        if (e.id == 0x80000001 &&
            e.strings.back().find("Frame overrun. Duration: 00:02:31. update_cache_interval") == 0)
            reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(frame_loop, a_herald_pass_more_than_five_intervals_late_is_warned) {
    const struct {
        boost::posix_time::time_duration lateness;
        bool warned;
    } cases[] = {{seconds(75), false}, {seconds(75) + microseconds(1), true}};
    for (const auto& c : cases) {
        test::log_capture late_log("service");
        clock = std::make_shared<driven_clock>();
        data = std::make_shared<counting_data_mgr>(clock);
        heralds = std::make_shared<fake_heralds>();
        heralds->interval = 15;
        clock->sleeps_allowed = 1;
        // Frame 2 starts when the herald pass is due; its update pass runs late.
        data->pass_time = boost::posix_time::time_duration(0, 0, 0);
        struct late_mgr : counting_data_mgr {
            using counting_data_mgr::counting_data_mgr;
            boost::posix_time::time_duration late;
            void update(update_cache_callback* callback) override {
                if (passes == 1) clock->t += late;
                counting_data_mgr::update(callback);
            }
        };
        auto late = std::make_shared<late_mgr>(clock);
        late->late = c.lateness;
        data = late;
        run();
        bool warned = false;
        for (const auto& l : late_log.lines())
            if (l.level == "WARN" &&
                l.text.find("Herald run starting late. Desired start: ") == 0 &&
                l.text.find(", last updated type: COMMAND") != std::string::npos)
                warned = true;
        EXPECT_EQ(warned, c.warned);
    }
}

}  // namespace
}  // namespace qvo

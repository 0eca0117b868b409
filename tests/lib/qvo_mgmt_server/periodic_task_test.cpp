// Periodic tasks and the repeating timer on a real I/O service.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/qvo_mgmt_server/common/periodic_task.h"

namespace qvo {
namespace {

using clock_type = std::chrono::steady_clock;

// Records when each run started and ended; a run may sleep or throw.
class recording_task : public periodic_task {
public:
    recording_task(boost::asio::io_context& io, int interval_ms) : periodic_task(io, interval_ms) {}
    ~recording_task() override { stop(); }

    std::vector<clock_type::time_point> starts, ends;
    int sleep_ms = 0;
    int throw_first = 0;
    std::mutex lock;
    std::condition_variable ran;

    // Waits until `n` runs have ended.
    bool wait_runs(std::size_t n, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> guard(lock);
        return ran.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                            [&] { return ends.size() >= n; });
    }
    std::size_t runs() {
        std::lock_guard<std::mutex> guard(lock);
        return ends.size();
    }

protected:
    void timeout() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            starts.push_back(clock_type::now());
        }
        if (sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
        bool fail;
        {
            std::lock_guard<std::mutex> guard(lock);
            ends.push_back(clock_type::now());
            fail = throw_first-- > 0;
        }
        ran.notify_all();
        if (fail) throw std::runtime_error("run failed");
    }
    log4cxx::LoggerPtr get_logger() override { return log4cxx::Logger::getLogger("task_test"); }
};

class periodic_task_test : public ::testing::Test {
protected:
    void SetUp() override {
        runner = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        work.reset();
        io.stop();
        runner.join();
    }
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        io.get_executor()};
    std::thread runner;
};

long ms_between(clock_type::time_point a, clock_type::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

TEST_F(periodic_task_test, first_run_comes_one_interval_after_init_and_runs_never_overlap) {
    recording_task task(io, 100);
    task.sleep_ms = 150;  // longer than the interval
    const auto started = clock_type::now();
    task.init();
    ASSERT_TRUE(task.wait_runs(3));
    task.stop();
    std::lock_guard<std::mutex> guard(task.lock);
    EXPECT_GE(ms_between(started, task.starts[0]), 95);
    for (std::size_t i = 1; i < task.starts.size(); ++i)
        EXPECT_GE(ms_between(task.ends[i - 1], task.starts[i]), 95);  // measured from the end
}

TEST_F(periodic_task_test, throwing_run_keeps_the_task_scheduled) {
    recording_task task(io, 20);
    task.throw_first = 2;
    task.init();
    EXPECT_TRUE(task.wait_runs(4));
}

TEST_F(periodic_task_test, rearm_now_runs_soon_then_keeps_the_interval) {
    recording_task task(io, 60000);
    task.init();
    const auto asked = clock_type::now();
    task.set_interval(0, true);
    ASSERT_TRUE(task.wait_runs(1));
    EXPECT_LT(ms_between(asked, task.starts[0]), 5000);
    EXPECT_EQ(task.interval(), 60000);
    recording_task idle(io, 10);
    idle.set_interval(0, true);  // never started: nothing happens
    idle.set_interval(30, false);
    EXPECT_EQ(idle.interval(), 30);
    EXPECT_EQ(idle.runs(), 0u);
}

TEST_F(periodic_task_test, stop_waits_for_a_running_timeout_and_nothing_follows) {
    recording_task task(io, 10);
    task.sleep_ms = 200;
    task.init();
    // Wait until a run is in progress, then stop from this thread.
    while (true) {
        std::lock_guard<std::mutex> guard(task.lock);
        if (task.starts.size() > task.ends.size()) break;
    }
    task.stop();
    const auto after_stop = task.runs();
    {
        std::lock_guard<std::mutex> guard(task.lock);
        EXPECT_EQ(task.starts.size(), task.ends.size());  // the run had ended
    }
    // A marker posted now runs after anything the timer could still queue.
    std::promise<void> drained;
    boost::asio::post(io, [&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(task.runs(), after_stop);
    task.init();  // restarts with a fresh timer
    EXPECT_TRUE(task.wait_runs(after_stop + 1));
}

}  // namespace
}  // namespace qvo

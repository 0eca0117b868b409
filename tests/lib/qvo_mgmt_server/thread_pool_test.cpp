// The thread pool with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "lib/qvo_mgmt_server/common/threadpool/thread_pool.h"

namespace qvo {
namespace {

std::shared_ptr<thread_pool::work> make_work(std::function<void()> f) {
    return std::make_shared<thread_pool::work>(std::move(f));
}

TEST(thread_pool_test, busy_workers_make_the_pool_grow_up_to_its_maximum) {
    thread_pool_impl pool("test", 3, 5);
    std::promise<void> gate;
    auto released = gate.get_future().share();
    std::vector<std::shared_ptr<thread_pool::monitor>> monitors;
    for (int i = 0; i < 8; ++i)
        monitors.push_back(pool.schedule(make_work([released] { released.wait(); }), 0));
    EXPECT_EQ(pool.started_workers(), 5u);
    gate.set_value();
    for (auto& m : monitors) m->wait();
    for (auto& m : monitors) EXPECT_EQ(m->state(), 2);
}

TEST(thread_pool_test, equal_start_times_run_in_scheduling_order_and_delays_hold) {
    thread_pool_impl pool("test", 1, 1);
    std::promise<void> gate;
    auto released = gate.get_future().share();
    auto blocker = pool.schedule(make_work([released] { released.wait(); }), 0);
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::shared_ptr<thread_pool::monitor>> monitors;
    for (int i = 0; i < 4; ++i)
        monitors.push_back(pool.schedule(make_work([&, i] {
                                             std::lock_guard<std::mutex> g(lock);
                                             order.push_back(i);
                                         }),
                                         0));
    const auto asked = std::time(nullptr);
    std::time_t ran_at = 0;
    auto delayed = pool.schedule(make_work([&] { ran_at = std::time(nullptr); }), 2);
    gate.set_value();
    for (auto& m : monitors) m->wait();
    delayed->wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_GE(ran_at, asked + 2);
}

TEST(thread_pool_test, cancel_of_waiting_entry_wakes_waiters_and_never_runs) {
    thread_pool_impl pool("test", 1, 1);
    std::atomic<bool> ran{false};
    auto m = pool.schedule(make_work([&] { ran = true; }), 3600);
    auto waiter = std::async(std::launch::async, [m] { m->wait(); });
    EXPECT_TRUE(m->cancel(false));
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(ran);
}

TEST(thread_pool_test, cancel_interrupts_running_work_and_the_worker_goes_on) {
    thread_pool_impl pool("test", 1, 1);
    std::promise<void> started;
    auto m = pool.schedule(make_work([&] {
                               started.set_value();
                               boost::this_thread::sleep_for(boost::chrono::hours(1));
                           }),
                           0);
    started.get_future().wait();
    EXPECT_FALSE(m->cancel(true));
    m->wait();
    std::promise<int> next;
    pool.schedule(make_work([&] { next.set_value(7); }), 0);
    EXPECT_EQ(next.get_future().get(), 7);
}

TEST(thread_pool_test, throwing_work_item_does_not_kill_its_worker) {
    thread_pool_impl pool("test", 1, 1);
    auto bad = pool.schedule(make_work([] { throw std::runtime_error("boom"); }), 0);
    bad->wait();
    EXPECT_EQ(bad->state(), 2);
    std::promise<int> next;
    pool.schedule(make_work([&] { next.set_value(1); }), 0);
    EXPECT_EQ(next.get_future().get(), 1);
}

}  // namespace
}  // namespace qvo

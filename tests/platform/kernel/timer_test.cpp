// Timers on the driven kernel clock, and the fast mutex's level.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/cpu.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/timer.h"

namespace {

using namespace qvo::kernel;
using namespace std::chrono_literals;

class driven_timers : public ::testing::Test {
protected:
    void SetUp() override { clock_drive_for_test(true); }
    void TearDown() override { clock_drive_for_test(false); }
};

TEST_F(driven_timers, one_shot_fires_once_when_due) {
    std::atomic<int> fired{0};
    std::atomic<int> level{-1};
    ktimer timer([&] {
        level = current_irql();
        ++fired;
    });
    EXPECT_FALSE(timer.set(1000));
    clock_advance_for_test(999);
    dpc_flush();
    EXPECT_EQ(fired, 0);
    clock_advance_for_test(1);
    dpc_flush();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(level, DISPATCH_LEVEL);
    EXPECT_FALSE(timer.armed());
    clock_advance_for_test(10000);
    dpc_flush();
    EXPECT_EQ(fired, 1);
}

TEST_F(driven_timers, periodic_catches_up_and_cancel_stops_it) {
    std::atomic<int> fired{0};
    ktimer timer([&] { ++fired; });
    timer.set(100, 100);
    clock_advance_for_test(550);  // due at 100, 200, 300, 400, 500
    dpc_flush();
    EXPECT_EQ(fired, 5);
    EXPECT_TRUE(timer.cancel());
    clock_advance_for_test(1000);
    dpc_flush();
    EXPECT_EQ(fired, 5);
}

TEST_F(driven_timers, rearming_replaces_the_due_time) {
    std::atomic<int> fired{0};
    ktimer timer([&] { ++fired; });
    timer.set(100);
    EXPECT_TRUE(timer.set(500));
    clock_advance_for_test(200);
    dpc_flush();
    EXPECT_EQ(fired, 0);
    clock_delay_us(300);  // a delay on the driven clock moves it too
    dpc_flush();
    EXPECT_EQ(fired, 1);
}

TEST_F(driven_timers, destruction_waits_for_a_dpc_that_is_running) {
    std::atomic<bool> entered{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyed_while_running{false};
    auto timer = std::make_unique<ktimer>([&] {
        entered = true;
        entered.notify_all();
        // A destructor that does not wait finishes well inside this grace; one that waits
        // cannot finish before the callback returns, so a correct timer passes whatever the load.
        const auto until = std::chrono::steady_clock::now() + 200ms;
        while (!destroyed && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        destroyed_while_running = destroyed.load();
    });
    timer->set(100);
    clock_advance_for_test(100);
    entered.wait(false);
    timer.reset();
    destroyed = true;
    dpc_flush();
    EXPECT_FALSE(destroyed_while_running);
}

TEST(fast_mutex, holder_runs_at_apc_level_and_excludes_others) {
    fast_mutex mutex;
    mutex.acquire();
    EXPECT_EQ(current_irql(), APC_LEVEL);
    std::atomic<bool> other{false};
    std::thread t([&] { other = mutex.try_acquire(); });
    t.join();
    EXPECT_FALSE(other);
    mutex.release();
    EXPECT_EQ(current_irql(), PASSIVE_LEVEL);
    EXPECT_TRUE(mutex.try_acquire());
    mutex.release();
}

}  // namespace

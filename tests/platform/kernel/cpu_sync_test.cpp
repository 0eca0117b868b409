// Virtual CPUs, levels, DPCs, events and the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/cpu.h"
#include "platform/kernel/sync.h"

namespace {

using namespace qvo::kernel;
using namespace std::chrono_literals;

TEST(vcpu, dispatch_level_holds_the_cpu) {
    std::atomic<bool> holding{false};
    std::atomic<bool> second_in{false};
    std::thread first([&] {
        bind_current_thread(0);
        const int old = raise_irql(DISPATCH_LEVEL);
        EXPECT_EQ(current_irql(), DISPATCH_LEVEL);
        holding = true;
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(second_in) << "two threads at dispatch level on one CPU";
        lower_irql(old);
    });
    while (!holding) std::this_thread::yield();
    std::thread second([&] {
        bind_current_thread(0);
        const int old = raise_irql(DISPATCH_LEVEL);
        second_in = true;
        lower_irql(old);
    });
    first.join();
    second.join();
    EXPECT_TRUE(second_in);
}

TEST(vcpu, spin_lock_raises_and_restores_the_level) {
    spin_lock lock;
    EXPECT_EQ(current_irql(), PASSIVE_LEVEL);
    lock.acquire();
    EXPECT_EQ(current_irql(), DISPATCH_LEVEL);
    spin_lock inner;
    inner.acquire();  // nested: already at dispatch
    inner.release();
    EXPECT_EQ(current_irql(), DISPATCH_LEVEL);
    lock.release();
    EXPECT_EQ(current_irql(), PASSIVE_LEVEL);
}

TEST(vcpu, dpcs_run_in_order_on_their_cpu_at_dispatch_level) {
    const unsigned target = active_processor_count() - 1;
    std::atomic<int> order{0};
    std::atomic<int> first_seen{-1}, second_seen{-1};
    std::atomic<unsigned> cpu{999};
    std::atomic<int> level{-1};
    queue_dpc(target, [&] {
        cpu = current_processor();
        level = current_irql();
        first_seen = order++;
    });
    queue_dpc(target, [&] { second_seen = order++; });
    dpc_flush();
    EXPECT_EQ(cpu, target);
    EXPECT_EQ(level, DISPATCH_LEVEL);
    EXPECT_EQ(first_seen, 0);
    EXPECT_EQ(second_seen, 1);
}

TEST(event, auto_reset_wakes_once_and_manual_stays_set) {
    kevent sync_event(false, true);
    EXPECT_EQ(sync_event.wait(0), wait_result::signalled);
    EXPECT_EQ(sync_event.wait(1000), wait_result::timed_out);
    kevent notification(true, false);
    notification.set();
    EXPECT_EQ(notification.wait(0), wait_result::signalled);
    EXPECT_EQ(notification.wait(0), wait_result::signalled);
    notification.clear();
    EXPECT_FALSE(notification.is_set());
    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        notification.set();
    });
    EXPECT_EQ(notification.wait(), wait_result::signalled);
    setter.join();
}

TEST(clock, driven_clock_moves_only_when_told) {
    clock_drive_for_test(true);
    const auto t0 = clock_us();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(clock_us(), t0);
    const auto wall = std::chrono::steady_clock::now();
    clock_delay_us(10'000'000);  // ten seconds of kernel time, no real sleep
    EXPECT_LT(std::chrono::steady_clock::now() - wall, 1s);
    EXPECT_EQ(clock_us() - t0, 10'000'000u);
    EXPECT_EQ(clock_ticks(), clock_us() * 10 / clock_increment_100ns);
    clock_drive_for_test(false);
}

}  // namespace

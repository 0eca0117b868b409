// Wait queues and state variables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "driver/port/kqvo_wait.h"

namespace {

using namespace std::chrono_literals;

void wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(2ms);
}

bool anyone_waits(kqvo_wait_queue& q) {
    q.lock.acquire();
    const bool waits = q.newest != nullptr;
    q.lock.release();
    return waits;
}

TEST(wait_queue, signal_on_an_empty_queue_does_nothing) {
    kqvo_wait_queue q;
    EXPECT_EQ(kqvo_cv_signal(&q), 0);
    EXPECT_EQ(q.newest, nullptr);
}

TEST(wait_queue, waiters_wake_oldest_first) {
    kqvo_wait_queue q;
    kqvo_spinlock lock;
    std::vector<int> order;
    std::atomic<int> started{0};
    auto body = [&](int id) {
        lock.acquire();
        ++started;
        EXPECT_EQ(kqvo_cv_timedwait(&q, &lock, KQVO_WAIT_FOREVER, false), 1);
        order.push_back(id);  // under the caller's lock, retaken by the wait
        lock.release();
    };
    std::thread a(body, 1);
    wait_until([&] { return started == 1 && anyone_waits(q); });
    std::thread b(body, 2);
    wait_until([&] {
        q.lock.acquire();
        const bool two = q.newest && q.newest != q.oldest;
        q.lock.release();
        return two;
    });
    EXPECT_EQ(kqvo_cv_signal(&q), 1);
    wait_until([&] {
        lock.acquire();
        const bool one = order.size() == 1;
        lock.release();
        return one;
    });
    lock.acquire();
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], 1);
    lock.release();
    kqvo_cv_broadcast(&q);
    a.join();
    b.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(wait_queue, timed_wait_returns_with_the_lock_and_the_queue_clean) {
    kqvo_wait_queue q;
    kqvo_spinlock lock;
    lock.acquire();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kqvo_cv_timedwait(&q, &lock, 20000, false), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
    // Still held: another thread cannot take it now.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        lock.acquire();
        taken = true;
        lock.release();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(taken);
    lock.release();
    other.join();
    EXPECT_EQ(q.newest, nullptr);
    EXPECT_EQ(q.oldest, nullptr);
    EXPECT_EQ(kqvo_cv_signal(&q), 0);
}

TEST(state_variable, transitions) {
    kqvo_state s;
    kqvo_state_init(&s, 3);
    EXPECT_EQ(kqvo_state_transition(&s, 3, 0), 0);  // already there
    EXPECT_EQ(kqvo_state_transition(&s, 3, 1, 3), 1);  // accepted, unchanged
    EXPECT_EQ(kqvo_state_transition(&s, 5, 2, 1, 2), 0);  // not an accepted state
    EXPECT_EQ(kqvo_state_get(&s), 3);
    EXPECT_EQ(kqvo_state_transition(&s, 5, 2, 1, 3), 1);
    EXPECT_EQ(kqvo_state_get(&s), 5);
    EXPECT_EQ(kqvo_state_transition(&s, 6, 0), 1);
    EXPECT_EQ(kqvo_state_set(&s, 9), 6);
    EXPECT_EQ(kqvo_state_not_in(&s, 2, 1, 2), 1);
    EXPECT_EQ(kqvo_state_not_in(&s, 2, 9, 2), 0);
}

TEST(state_variable, waiters_see_the_value_they_wait_for) {
    kqvo_state s;
    kqvo_state_init(&s, 0);
    std::atomic<int> index{-1};
    std::thread waiter([&] {
        index = kqvo_state_wait_any(&s, 2, "READY, FAILED", 7, 8);
        s.lock.release();
    });
    std::this_thread::sleep_for(10ms);
    kqvo_state_set(&s, 1);  // not one of them: keeps waiting
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(index, -1);
    kqvo_state_set(&s, 8);
    waiter.join();
    EXPECT_EQ(index, 1);
}

TEST(state_variable, erase_block_processing_table) {
    struct row {
        int from;
        int result;
        int to;
    } rows[] = {
        {4, 3, 6}, {1, 2, 6}, {2, 1, 6}, {3, 1, 6}, {5, 1, 6}, {6, 0, 6}, {9, 0, 9}, {0, -1, 0}, {10, -1, 10},
    };
    for (const auto& r : rows) {
        kqvo_state s;
        kqvo_state_init(&s, r.from);
        EXPECT_EQ(kqvo_state_table_transition(&s), r.result) << r.from;
        EXPECT_EQ(kqvo_state_get(&s), r.to) << r.from;
    }
}

}  // namespace

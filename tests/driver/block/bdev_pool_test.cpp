// I/O context pools: records are made on demand up to the maximum, an
// allocator at the maximum waits for a record to come back, and a closing
// pool refuses new allocations until the last record is back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bdev_card_fixture.h"
#include "driver/port/kqvo_param.h"

namespace qvo::driver::test {
namespace {

struct bdev_pool : bdev_card {
    void SetUp() override {
        bdev_card::SetUp();
        saved_min = qvo_min_num_bios;
        saved_max = qvo_max_num_bios;
        qvo_min_num_bios = 0;
        qvo_max_num_bios = 2;
        ASSERT_EQ(bdev_ioctx_pool_create(&pool, nd(), 257, nullptr), 0);
    }
    void TearDown() override {
        bdev_ioctx_pool_destroy(pool);
        qvo_min_num_bios = saved_min;
        qvo_max_num_bios = saved_max;
        bdev_card::TearDown();
    }
    // Waits (bounded) until `done` holds.
    template <class F>
    static bool eventually(F done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }
    std::int32_t read(std::int32_t bdev_ioctx_pool::*field) {
        pool->lock.acquire();
        const std::int32_t v = pool->*field;
        pool->lock.release();
        return v;
    }
    bdev_ioctx_pool* pool = nullptr;
    int saved_min = 0, saved_max = 0;
};

TEST_F(bdev_pool, records_are_made_up_to_the_maximum_then_allocators_wait_for_one) {
    EXPECT_EQ(read(&bdev_ioctx_pool::total), 0);
    kqvo_bio *a, *b;
    ASSERT_EQ(bdev_ioctx_alloc(pool, nullptr, &a), 0);
    EXPECT_EQ(read(&bdev_ioctx_pool::total), 1) << "the first allocation made a record";
    ASSERT_EQ(bdev_ioctx_alloc(pool, nullptr, &b), 0);
    std::atomic<kqvo_bio*> third{nullptr};
    std::thread waiter([&] {
        kqvo_bio* c = nullptr;
        if (bdev_ioctx_alloc(pool, nullptr, &c) == 0) third = c;
    });
    EXPECT_TRUE(eventually([&] { return read(&bdev_ioctx_pool::waiters) == 1; }));
    EXPECT_EQ(third.load(), nullptr);
    bdev_bio_release(a);
    EXPECT_TRUE(eventually([&] { return third.load() != nullptr; }));
    waiter.join();
    EXPECT_EQ(read(&bdev_ioctx_pool::total), 2);
    bdev_bio_release(b);
    bdev_bio_release(third.load());
}

TEST_F(bdev_pool, a_closing_pool_refuses_allocations_until_its_records_are_back) {
    kqvo_bio* a;
    ASSERT_EQ(bdev_ioctx_alloc(pool, nullptr, &a), 0);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        bdev_ioctx_pool_close(pool);
        closed = true;
    });
    EXPECT_TRUE(eventually([&] {
        pool->lock.acquire();
        const bool c = pool->closing;
        pool->lock.release();
        return c;
    }));
    kqvo_bio* b = nullptr;
    EXPECT_EQ(bdev_ioctx_alloc(pool, nullptr, &b), -5);
    EXPECT_FALSE(closed.load());
    bdev_bio_release(a);
    EXPECT_TRUE(eventually([&] { return closed.load(); }));
    closer.join();
    bdev_ioctx_pool_reopen(pool);
    ASSERT_EQ(bdev_ioctx_alloc(pool, nullptr, &b), 0);
    bdev_bio_release(b);
}

}  // namespace
}  // namespace qvo::driver::test

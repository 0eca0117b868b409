// Pool memory: per-tag counts, injected failures, lookaside lists.
#include <gtest/gtest.h>

#include "platform/kernel/pool.h"

namespace {

using namespace qvo::kernel;

constexpr std::uint32_t tag_a = pool_tag("tsA1");
constexpr std::uint32_t tag_b = pool_tag("tsB1");

TEST(pool, tags_count_live_blocks_and_bytes) {
    EXPECT_EQ(tag_a, 0x31417374u);  // 't','s','A','1' in memory order
    void* a = pool_alloc(100, tag_a);
    void* b = pool_alloc(8192, tag_a);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 4096, 0u);
    EXPECT_EQ(pool_usage(tag_a).blocks, 2u);
    EXPECT_EQ(pool_usage(tag_a).bytes, 8292u);
    EXPECT_EQ(pool_block_size(b), 8192u);
    pool_free(a);
    pool_free(b);
    pool_free(nullptr);
    EXPECT_EQ(pool_usage(tag_a).blocks, 0u);
    EXPECT_EQ(pool_usage(tag_a).bytes, 0u);
}

TEST(pool, zeroed_blocks_of_every_size) {
    for (std::size_t size : {std::size_t{24}, std::size_t{4096}, std::size_t{3} << 20}) {
        auto* p = static_cast<unsigned char*>(pool_alloc_zeroed(size, tag_a));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0] | p[size - 1], 0) << size;
        pool_free(p);
    }
}

TEST(pool, injected_failures_hit_only_their_tag_and_count) {
    pool_fail_after_for_test(tag_a, 1, 2);
    void* other = pool_alloc(8, tag_b);  // another tag is unaffected
    void* first = pool_alloc(8, tag_a);  // the one success
    EXPECT_NE(other, nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(pool_alloc(8, tag_a), nullptr);
    EXPECT_EQ(pool_alloc(8, tag_a), nullptr);
    void* after = pool_alloc(8, tag_a);  // failures used up
    EXPECT_NE(after, nullptr);
    pool_fail_clear_for_test();
    pool_free(other);
    pool_free(first);
    pool_free(after);
}

TEST(pool, lookaside_recycles_and_returns_everything) {
    {
        lookaside_list list(64, tag_b, 2);
        void* a = list.alloc();
        void* b = list.alloc();
        void* c = list.alloc();
        list.free(a);
        list.free(b);
        list.free(c);  // beyond the depth: back to pool
        EXPECT_EQ(pool_usage(tag_b).blocks, 2u);
        EXPECT_EQ(list.alloc(), b);
        list.free(b);
    }
    EXPECT_EQ(pool_usage(tag_b).blocks, 0u);
}

}  // namespace

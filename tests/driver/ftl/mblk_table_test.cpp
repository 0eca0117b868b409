// The metadata-block table and its record pool: lookup modes, the block
// limit, fresh ids, iteration, release against references, and the record
// pool's free list, reserve and poisoned links.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "driver/ftl/mblk_fixture.h"
#include "driver/ftl/mblk_pool.h"
#include "driver/ftl/mblk_table.h"

namespace qvo::driver::test {
namespace {

using mblk_table_test = mblk_device;

TEST_F(mblk_table_test, lookup_modes_find_create_and_refuse_duplicates) {
    mblk* block = nullptr;
    EXPECT_EQ(mblk_lookup(&block, table, 0xEFFFFF00000005, mblk_find), -2);
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(mblk_lookup(&block, table, 0xEFFFFF00000005, mblk_find_or_create), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->id, 0xEFFFFF00000005u);
    EXPECT_EQ(block->lookups.load(), 1);
    block->data[7] = 0x5A;

    mblk* again = nullptr;
    EXPECT_EQ(mblk_lookup(&again, table, 0xEFFFFF00000005, mblk_create), -17);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(block->data[7], 0x5A) << "a refused create leaves the block as it was";
    ASSERT_EQ(mblk_lookup(&again, table, 0xEFFFFF00000005, mblk_find_or_create), 0);
    EXPECT_EQ(again, block);
    EXPECT_EQ(block->lookups.load(), 2);
    EXPECT_EQ(table->count, 1u);
    mblk_put(block);
    mblk_put(block);
}

TEST_F(mblk_table_test, block_limit_fails_creation_and_the_device) {
    max_md_blocks_per_device = 10;
    for (std::uint64_t i = 0; i < 10; ++i)
        ASSERT_EQ(mblk_lookup(nullptr, table, 0xEFFFFF00000001 + i, mblk_create), 0);
    EXPECT_EQ(mblk_lookup(nullptr, table, 0xEFFFFF00000100, mblk_create), -12);
    EXPECT_EQ(fail_reason, MBLK_FAIL_OUT_OF_MEMORY);
    EXPECT_TRUE(logged("zdv0: Inadequate memory available."));
    EXPECT_EQ(table->count, 10u);
}

TEST_F(mblk_table_test, record_or_page_shortage_is_minus_12_and_keeps_nothing) {
    qvo::kernel::pool_fail_after_for_test(0, 0, -1);
    EXPECT_EQ(mblk_lookup(nullptr, table, 0xEFFFFF00000001, mblk_create), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_EQ(table->count, 0u);
    EXPECT_EQ(fail_reason, MBLK_FAIL_OUT_OF_MEMORY);
}

TEST_F(mblk_table_test, fresh_ids_wrap_from_the_hint_and_report_a_full_range) {
    std::uint64_t hint = 0x102;
    std::set<std::uint64_t> ids;
    for (int i = 0; i < 3; ++i) {
        mblk* block = nullptr;
        ASSERT_EQ(mblk_alloc_id(table, &block, 0x100, 0x103, &hint), 0);
        ids.insert(block->id);
        mblk_put(block);
    }
    EXPECT_EQ(ids, (std::set<std::uint64_t>{0x100, 0x101, 0x102}));
    mblk* none = nullptr;
    EXPECT_EQ(mblk_alloc_id(table, &none, 0x100, 0x103, &hint), -17);
    EXPECT_EQ(table->count, 3u);
}

TEST_F(mblk_table_test, iteration_visits_every_block_and_stops_on_found) {
    for (std::uint64_t i = 0; i < 50; ++i)
        ASSERT_EQ(mblk_lookup(nullptr, table, 0xEFFFFF00000001 + i, mblk_create), 0);
    struct count_ctx {
        int seen = 0;
    } ctx;
    auto count = [](mblk_table*, mblk* b, void* c, int) {
        ++static_cast<count_ctx*>(c)->seen;
        mblk_put(b);
        return 0;
    };
    EXPECT_EQ(mblk_for_each(table, count, &ctx), 0);
    EXPECT_EQ(ctx.seen, 50);

    mblk* target = nullptr;
    ASSERT_EQ(mblk_lookup(&target, table, 0xEFFFFF00000011, mblk_find), 0);
    mblk_data_search search{target->data, nullptr};
    EXPECT_EQ(mblk_for_each(table, mblk_find_by_data, &search), 0);
    EXPECT_EQ(search.found, target);
    mblk_put(target);
    EXPECT_EQ(target->lookups.load(), 0) << "the iteration's references were all dropped";

    auto fail = [](mblk_table*, mblk* b, void*, int) {
        mblk_put(b);
        return -5;
    };
    EXPECT_EQ(mblk_for_each(table, fail, nullptr), -5);
}

TEST_F(mblk_table_test, release_refuses_a_referenced_block_and_poisons_a_dropped_one) {
    mblk* block = nullptr;
    ASSERT_EQ(mblk_lookup(&block, table, 0xEFFFFF00000001, mblk_find_or_create), 0);
    EXPECT_EQ(mblk_release(table, block), -16);
    EXPECT_EQ(table->count, 1u);
    mblk_put(block);
    ASSERT_EQ(mblk_release(table, block), 0);
    EXPECT_EQ(table->count, 0u);
    EXPECT_EQ(mblk_lookup(nullptr, table, 0xEFFFFF00000001, mblk_find), -2);
    // The record sits on the cache's free list, links poisoned until reuse.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block->chain_next), 0xC001C0DEu);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block->chain_back), 0xCAFEC0DEu);
}

TEST_F(mblk_table_test, chains_survive_removal_from_the_middle) {
    // Enough ids that several share buckets; remove every third and look up the rest.
    for (std::uint64_t i = 0; i < 3000; ++i)
        ASSERT_EQ(mblk_lookup(nullptr, table, 0xEFFFFF00000001 + i * MBLK_BUCKETS, mblk_create), 0);
    for (std::uint64_t i = 0; i < 3000; i += 3) {
        mblk* b = nullptr;
        ASSERT_EQ(mblk_lookup(&b, table, 0xEFFFFF00000001 + i * MBLK_BUCKETS, mblk_find), 0);
        mblk_put(b);
        ASSERT_EQ(mblk_release(table, b), 0);
    }
    for (std::uint64_t i = 0; i < 3000; ++i)
        EXPECT_EQ(mblk_lookup(nullptr, table, 0xEFFFFF00000001 + i * MBLK_BUCKETS, mblk_find),
                  i % 3 == 0 ? -2 : 0);
    EXPECT_EQ(table->count, 2000u);
}

TEST_F(mblk_table_test, free_list_depth_sends_extra_records_to_the_allocator) {
    mblk_cache_fini();
    ASSERT_EQ(mblk_cache_init(2), 0);
    mblk* records[4];
    for (auto& r : records) ASSERT_NE(r = mblk_record_alloc(), nullptr);
    for (auto* r : records) mblk_record_free(r);
    const mblk_cache_stats s = mblk_cache_stats_get();
    EXPECT_EQ(s.frees, 4u);
    EXPECT_EQ(s.frees_to_os, 2u);
    EXPECT_EQ(s.free_depth, 2u);
    EXPECT_GE(s.misses, 4u);
}

TEST_F(mblk_table_test, unreserving_more_than_reserved_frees_what_there_is) {
    ASSERT_EQ(mblk_reserve(5), 0);
    EXPECT_EQ(mblk_cache_stats_get().reserved, 5u);
    EXPECT_EQ(mblk_unreserve(8), -12);
    EXPECT_EQ(mblk_cache_stats_get().reserved, 0u);
}

TEST_F(mblk_table_test, a_reserved_pool_table_takes_and_returns_reserved_records) {
    mblk_table* reserved = nullptr;
    ASSERT_EQ(mblk_table_init(&reserved, owner, 4096, true), 0);
    ASSERT_EQ(mblk_table_reserve(reserved, 3), 0);
    EXPECT_EQ(mblk_cache_stats_get().reserved, 3u);
    for (std::uint64_t i = 0; i < 3; ++i)
        ASSERT_EQ(mblk_lookup(nullptr, reserved, 0xEFFFFF00000001 + i, mblk_create), 0);
    EXPECT_EQ(mblk_cache_stats_get().reserved, 0u);
    mblk* b = nullptr;
    ASSERT_EQ(mblk_lookup(&b, reserved, 0xEFFFFF00000001, mblk_find), 0);
    mblk_put(b);
    ASSERT_EQ(mblk_release(reserved, b), 0);
    EXPECT_EQ(mblk_cache_stats_get().reserved, 1u) << "a released record returns to the reserve";
    mblk_table_destroy(&reserved);
    EXPECT_EQ(mblk_cache_stats_get().reserved, 0u) << "destroy gives the reservation back";
}

TEST_F(mblk_table_test, a_failed_reservation_keeps_nothing) {
    qvo::kernel::pool_fail_after_for_test(0, 2, -1);
    EXPECT_EQ(mblk_reserve(5), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_EQ(mblk_cache_stats_get().reserved, 0u);
}

TEST_F(mblk_table_test, records_are_charged_to_the_device) {
    const std::uint64_t before = stat.alloced_bytes;
    ASSERT_EQ(mblk_lookup(nullptr, table, 0xEFFFFF00000001, mblk_create), 0);
    EXPECT_GE(stat.alloced_bytes, before + MBLK_RECORD_SIZE);
}

}  // namespace
}  // namespace qvo::driver::test

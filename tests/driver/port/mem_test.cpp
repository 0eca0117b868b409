// Memory of the porting layer: the chunk pool, zero-page pools, caches and
// byte accounting. Chunks are 4 MiB here (1022 pages to hand out) so tests
// stay small; the logic is the same at 128 MiB.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/port/kinfo.h"
#include "driver/port/kqvo_chunk.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_zero_page.h"
#include "platform/kernel/event_trace.h"

namespace {

using qvo::kernel::pool_usage;

bool logged(const std::string& fragment) {
    for (const auto& r : qvo::kernel::trace_capture_for_test())
        if (r.text.find(fragment) != std::string::npos) return true;
    return false;
}

class chunk_pool : public ::testing::Test {
protected:
    void SetUp() override {
        baseline_ = pool_usage(KQVO_TAG_ZERO_PAGE).blocks;
        qvo_chunk_enable = 1;
        qvo_chunk_size_mb = 4;
        qvo::kernel::trace_capture_clear_for_test();
    }
    void TearDown() override {
        kqvo_chunk_fini();
        qvo::kernel::pool_fail_clear_for_test();
        kqvo_param_reset_for_test();
        EXPECT_EQ(pool_usage(KQVO_TAG_ZERO_PAGE).blocks, baseline_) << "chunk memory left behind";
    }
    std::uint64_t baseline_ = 0;
};

TEST_F(chunk_pool, starts_with_two_chunks_and_grows_when_both_are_full) {
    ASSERT_TRUE(kqvo_chunk_init());
    EXPECT_EQ(kqvo_chunk_state(), KQVO_CHUNK_READY);
    EXPECT_EQ(kqvo_chunk_count(), 2u);
    EXPECT_EQ(kqvo_chunk_size_bytes(), 4u << 20);
    std::set<void*> pages;
    for (int i = 0; i < 2 * 1022; ++i) {
        void* page = kqvo_chunk_page_alloc();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page) % 4096, 0u);
        EXPECT_TRUE(pages.insert(page).second) << "page handed out twice";
    }
    EXPECT_EQ(kqvo_chunk_count(), 2u);
    void* extra = kqvo_chunk_page_alloc();
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(kqvo_chunk_count(), 3u);
    // The only page of the third chunk: giving it back frees that chunk.
    EXPECT_TRUE(kqvo_chunk_page_free(extra));
    EXPECT_EQ(kqvo_chunk_count(), 2u);
    // With two chunks left, empty chunks stay.
    for (void* page : pages) EXPECT_TRUE(kqvo_chunk_page_free(page));
    EXPECT_EQ(kqvo_chunk_count(), 2u);
}

TEST_F(chunk_pool, size_is_clamped_and_sets_the_table) {
    qvo_chunk_size_mb = 2;
    ASSERT_TRUE(kqvo_chunk_init());
    EXPECT_EQ(kqvo_chunk_size_bytes(), 4u << 20);
    EXPECT_EQ(kqvo_chunk_table_capacity(), 262144u);
    kqvo_chunk_fini();
    qvo_chunk_size_mb = 200;
    ASSERT_TRUE(kqvo_chunk_init());
    EXPECT_EQ(kqvo_chunk_size_bytes(), 128u << 20);
    EXPECT_EQ(kqvo_chunk_table_capacity(), 8192u);
}

TEST_F(chunk_pool, disabled_pool_builds_nothing_and_takes_no_pages) {
    qvo_chunk_enable = 0;
    EXPECT_TRUE(kqvo_chunk_init());
    EXPECT_EQ(kqvo_chunk_state(), KQVO_CHUNK_UNINITIALIZED);
    EXPECT_EQ(kqvo_chunk_page_alloc(), nullptr);
    int local = 0;
    EXPECT_FALSE(kqvo_chunk_page_free(&local));
}

TEST_F(chunk_pool, no_memory_for_the_first_chunk_fails_the_start_cleanly) {
    // The search table is had, every chunk (down to the smallest halving) is not.
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_ZERO_PAGE, 1, -1);
    EXPECT_FALSE(kqvo_chunk_init());
    EXPECT_EQ(kqvo_chunk_state(), KQVO_CHUNK_UNINITIALIZED);
    EXPECT_TRUE(logged("Failed to allocate initial memory chunk 0"));
}

TEST_F(chunk_pool, foreign_and_repeated_frees_do_not_corrupt_the_counts) {
    ASSERT_TRUE(kqvo_chunk_init());
    int local = 0;
    EXPECT_FALSE(kqvo_chunk_page_free(&local));  // not a chunk page: the caller frees it
    EXPECT_FALSE(kqvo_chunk_page_free(nullptr));
    void* page = kqvo_chunk_page_alloc();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(kqvo_chunk_page_free(page));
    // A second free of the same page is refused (and kept out of the counts):
    // counting it would let the chunk be released under another user.
    EXPECT_TRUE(kqvo_chunk_page_free(page));
    EXPECT_TRUE(logged("is not an allocated page"));
    void* a = kqvo_chunk_page_alloc();
    void* b = kqvo_chunk_page_alloc();
    EXPECT_NE(a, b);
    EXPECT_TRUE(kqvo_chunk_page_free(a));
    EXPECT_TRUE(kqvo_chunk_page_free(b));
}

class zero_pages : public ::testing::Test {
protected:
    void SetUp() override {
        pool_.stat = &stat_;
        pool_.name = "zdv0";
        qvo::kernel::trace_capture_clear_for_test();
        baseline_ = pool_usage(KQVO_TAG_ZERO_PAGE).blocks;
    }
    void TearDown() override {
        kqvo_zero_pages_free(&pool_);
        EXPECT_EQ(stat_.alloced_bytes, 0u);
        EXPECT_EQ(pool_usage(KQVO_TAG_ZERO_PAGE).blocks, baseline_);
    }
    mem_stat stat_;
    kqvo_zero_page_pool pool_;
    std::uint64_t baseline_ = 0;
};

TEST_F(zero_pages, get_fills_the_reserve_and_charges_every_fresh_page) {
    void* page = nullptr;
    ASSERT_EQ(kqvo_zero_page_get(&page, &pool_), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(pool_.count, KQVO_ZERO_PAGE_RESERVE);
    EXPECT_EQ(stat_.alloced_bytes, (KQVO_ZERO_PAGE_RESERVE + 1) * 4096);
    EXPECT_EQ(stat_.high_bytes, stat_.alloced_bytes);
    // The page comes back zeroed after use.
    std::memset(page, 0x77, 4096);
    ASSERT_EQ(kqvo_zero_page_put(&pool_, page), 0);  // reserve full: released
    EXPECT_EQ(pool_.count, KQVO_ZERO_PAGE_RESERVE);
    EXPECT_EQ(stat_.alloced_bytes, KQVO_ZERO_PAGE_RESERVE * 4096);
    void* again = nullptr;
    ASSERT_EQ(kqvo_zero_page_pop(&again, &pool_), 0);
    std::memset(again, 0x55, 4096);
    ASSERT_EQ(kqvo_zero_page_put(&pool_, again), 0);  // room again: kept
    ASSERT_EQ(kqvo_zero_page_pop(&again, &pool_), 0);
    const std::vector<char> zero(4096, 0);
    EXPECT_EQ(std::memcmp(again, zero.data(), 4096), 0);
    kqvo_zero_page_put(&pool_, again);
}

TEST_F(zero_pages, preallocated_pool_reports_its_footprint_once) {
    ASSERT_EQ(kqvo_zero_pages_alloc(&pool_, 2), 0);
    pool_.preallocated = 1;
    std::vector<void*> pages(4);
    for (auto& p : pages) ASSERT_EQ(kqvo_zero_page_get(&p, &pool_), 0);
    int reports = 0;
    for (const auto& r : qvo::kernel::trace_capture_for_test())
        reports += r.debugger && r.text == "zdv0: preallocated memory footprint exceeded\n";
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(pool_.count, 0u);
    EXPECT_EQ(stat_.alloced_bytes, 4u * 4096);  // 2 preallocated + 2 fresh
    for (void* p : pages) kqvo_zero_page_put(&pool_, p);  // preallocated: all kept
    EXPECT_EQ(pool_.count, 4u);
}

TEST_F(zero_pages, a_failed_batch_gives_back_what_it_took) {
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_ZERO_PAGE, 3, 1);
    EXPECT_EQ(kqvo_zero_pages_alloc(&pool_, 5), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_EQ(pool_.count, 0u);
    EXPECT_EQ(stat_.alloced_bytes, 0u);
}

TEST(object_cache, create_failure_is_reported_and_objects_recycle) {
    kqvo_cache cache{};
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_CACHE, 0, 1);
    EXPECT_EQ(__kqvo_create_cache(&cache, "a-name-longer-than-thirty-nine-characters-in-all", 100), -12);
    qvo::kernel::pool_fail_clear_for_test();
    ASSERT_EQ(__kqvo_create_cache(&cache, "a-name-longer-than-thirty-nine-characters-in-all", 100), 0);
    EXPECT_EQ(std::strlen(cache.name), 39u);
    const auto before = pool_usage(KQVO_TAG_CACHE_OBJECT).blocks;
    void* a = kqvo_cache_alloc(&cache);
    kqvo_cache_free(&cache, a);
    EXPECT_EQ(kqvo_cache_alloc(&cache), a);
    kqvo_cache_free(&cache, a);
    kqvo_destroy_cache(&cache);
    EXPECT_EQ(pool_usage(KQVO_TAG_CACHE_OBJECT).blocks, before);
    EXPECT_EQ(pool_usage(KQVO_TAG_CACHE).blocks, 0u);
}

TEST(contig_buffer, one_zeroed_mebibyte_at_its_bus_address) {
    std::uint64_t physical = 0;
    auto* buffer = static_cast<unsigned char*>(kqvo_contig_alloc(&physical));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(physical, reinterpret_cast<std::uintptr_t>(buffer));
    EXPECT_EQ(buffer[0] | buffer[KQVO_CONTIG_SIZE - 1], 0);
    kqvo_contig_free(buffer);
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_LARGE, 0, 1);
    EXPECT_EQ(kqvo_contig_alloc(&physical), nullptr);
    EXPECT_EQ(physical, 0u);
    qvo::kernel::pool_fail_clear_for_test();
}

}  // namespace

namespace {

std::string read_node(qvo::driver::kinfo_node* node) {
    char text[256] = {};
    qvo::driver::kinfo_buffer out;
    out.base = text;
    out.size = sizeof text;
    node->print(node->user, qvo::driver::kinfo_read_code, &out);
    return std::string(text, out.used);
}

TEST(mem_stat, accounting_and_its_information_nodes) {
    mem_stat stat;
    mem_stat_add(&stat, 3, 4096);
    mem_stat_add(&stat, -2, 4096);
    mem_stat_add(nullptr, 5, 5);
    mem_stat_add(&stat, 0, 4096);
    EXPECT_EQ(stat.alloced_bytes, 4096u);
    EXPECT_EQ(stat.high_bytes, 3u * 4096);
    ASSERT_EQ(qvo::driver::kinfo_init(), 0);
    qvo::driver::kinfo_node* parent = nullptr;
    ASSERT_EQ(qvo::driver::kinfo_create_dir(qvo::driver::kinfo_driver_root(), "memtest", &parent), 0);
    ASSERT_EQ(mem_stat_kinfo_init(&stat, parent), 0);
    EXPECT_EQ(read_node(qvo::driver::kinfo_find(parent, "mem_stats.alloced_bytes")), "4096\n");
    EXPECT_EQ(read_node(qvo::driver::kinfo_find(parent, "mem_stats.high_bytes")), "12288\n");
    EXPECT_EQ(read_node(qvo::driver::kinfo_find(parent, "mem_stats.all")),
              "alloced_bytes: 4096\nhigh_bytes:    12288\n");
    EXPECT_EQ(mem_stat_kinfo_init(&stat, parent), -17);  // already there
    qvo::driver::kinfo_fini();
}

}  // namespace

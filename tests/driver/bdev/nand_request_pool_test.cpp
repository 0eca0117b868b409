#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bdev_fixture.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_param.h"
#include "platform/kernel/cpu.h"

namespace qvo::driver::test {
namespace {

struct request_pool : bdev_device {
    request_pool() : saved_min(::min_requests), saved_max(::max_requests) {}
    ~request_pool() override
    {
        ::min_requests = saved_min;
        ::max_requests = saved_max;
    }
    int make(int min, int max)
    {
        ::min_requests = min;
        ::max_requests = max;
        return nand_requests_init(nd());
    }
    nand_pool_counts counts() { return nand_request_pool_counts(nd()); }
    std::int32_t saved_min, saved_max;
};

TEST_F(request_pool, start_up_makes_the_minimum_with_their_tags)
{
    ASSERT_EQ(make(5, 1024), 0);
    const nand_pool_counts n = counts();
    EXPECT_EQ(n.req_count, 5u);
    EXPECT_EQ(n.req_free, 5u);
    EXPECT_EQ(n.ioctx_free, 5u);
    EXPECT_EQ(n.req_free_low, 5u);
    EXPECT_EQ(n.mem_bytes, 5u * nand_request_mem_bytes(257));
    for (std::uint16_t tag = 1; tag <= 5; ++tag) {
        nand_request* req = nand_request_by_tag(nd(), tag);
        ASSERT_NE(req, nullptr);
        EXPECT_EQ(req->tag, tag);
        EXPECT_EQ(req->dev, nd());
    }
    EXPECT_EQ(nand_request_by_tag(nd(), 0), nullptr);
    EXPECT_EQ(nand_request_by_tag(nd(), 6), nullptr);
}

TEST_F(request_pool, an_allocation_pairs_a_reset_request_with_its_context)
{
    ASSERT_EQ(make(2, 1024), 0);
    veltra_ioctx* ctx = nand_request_alloc(nd(), 0);
    ASSERT_NE(ctx, nullptr);
    nand_request* req = ctx->req;
    EXPECT_EQ(req->ioctx, ctx);
    EXPECT_EQ(req->sgl, ctx->sgl);
    EXPECT_EQ(req->chain_head, req);
    EXPECT_EQ(req->chain_count, 1);
    EXPECT_EQ(req->op, NAND_OP_UNINITIALIZED);
    EXPECT_EQ(req->cursors[3], -1);
    EXPECT_EQ(ctx->sgl->max_entries, 257u);
    // Stacks: the last freed is the first taken.
    nand_request_free(req);
    veltra_ioctx* again = nand_request_alloc(nd(), 0);
    EXPECT_EQ(again, ctx);
    EXPECT_EQ(counts().req_free_low, 1u);
    nand_request_free(again->req);
}

TEST_F(request_pool, with_no_minimum_only_a_sleeping_allocation_grows_the_pool)
{
    ASSERT_EQ(make(0, 1024), 0);
    EXPECT_EQ(nand_request_alloc(nd(), 0), nullptr);
    veltra_ioctx* ctx = nand_request_alloc(nd(), NAND_ALLOC_MAY_SLEEP);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->req->tag, 1);
    EXPECT_EQ(counts().req_count, 1u);
    EXPECT_EQ(counts().mem_bytes, nand_request_mem_bytes(257));  // counted at once
    nand_request_free(ctx->req);
}

TEST_F(request_pool, at_the_maximum_a_sleeper_waits_for_a_free_request)
{
    ASSERT_EQ(make(1, 1), 0);
    veltra_ioctx* first = nand_request_alloc(nd(), NAND_ALLOC_MAY_SLEEP);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(nand_request_alloc(nd(), 0), nullptr);
    std::atomic<veltra_ioctx*> second{nullptr};
    std::thread sleeper([&] { second = nand_request_alloc(nd(), NAND_ALLOC_MAY_SLEEP); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(second.load(), nullptr);
    nand_request_free(first->req);
    sleeper.join();
    ASSERT_NE(second.load(), nullptr);
    EXPECT_EQ(second.load()->req->tag, 1);
    EXPECT_EQ(counts().req_count, 1u);
    nand_request_free(second.load()->req);
}

TEST_F(request_pool, a_failed_device_gets_no_request)
{
    ASSERT_EQ(make(2, 1024), 0);
    nd()->channel_state = channel_state_failed;
    EXPECT_EQ(nand_request_alloc(nd(), NAND_ALLOC_MAY_SLEEP), nullptr);
    nand_request* head = nullptr;
    EXPECT_EQ(nand_request_alloc_linked(nd(), &head), nullptr);
    EXPECT_EQ(head, nullptr);
}

TEST_F(request_pool, a_start_up_shortfall_leaves_nothing_behind)
{
    ASSERT_EQ(nand_request_caches_init(), 0);
    const auto before = qvo::kernel::pool_usage(KQVO_TAG_SMALL);
    // The tag table and two requests' companions are had, the third's not.
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_SMALL, 3, 1);
    EXPECT_EQ(make(3, 1024), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_TRUE(logged("zdv0:0: unable to allocate 3 requests. Try using the max_requests module parameter."));
    EXPECT_EQ(bdev()->pool, nullptr);
    EXPECT_EQ(counts().mem_bytes, 0u);
    EXPECT_EQ(qvo::kernel::pool_usage(KQVO_TAG_SMALL).blocks, before.blocks);
    EXPECT_EQ(make(3, 1024), 0);  // and a later start works
}

// The requests made at start cost no scatter list until their context is
// first handed out; a list that cannot be had then refuses the allocation
// and loses nothing.
TEST_F(request_pool, a_context_gets_its_list_when_first_handed_out)
{
    ASSERT_EQ(nand_request_caches_init(), 0);
    const auto lists = [] { return qvo::kernel::pool_usage(KQVO_TAG_LARGE).blocks; };
    const auto before = lists();
    ASSERT_EQ(make(3, 1024), 0);
    EXPECT_EQ(lists(), before);
    veltra_ioctx* first = nand_request_alloc(nd(), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->sgl, nullptr);
    EXPECT_EQ(first->req->sgl, first->sgl);
    EXPECT_EQ(lists(), before + 1);

    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_LARGE, 0, 1);
    EXPECT_EQ(nand_request_alloc(nd(), 0), nullptr);
    qvo::kernel::pool_fail_clear_for_test();
    const nand_pool_counts n = counts();
    EXPECT_EQ(n.req_free + n.cached_reqs, 2u) << "the refused pair went back";
    EXPECT_EQ(n.ioctx_free + n.cached_ctxs, 2u);

    veltra_ioctx* second = nand_request_alloc(nd(), 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->sgl, first->sgl);
    nand_request_free(second->req);
    nand_request_free(first->req);
    EXPECT_EQ(lists(), before + 2) << "a list stays with its context";
}

TEST_F(request_pool, freeing_below_the_shared_floor_goes_to_the_shared_lists)
{
    ASSERT_EQ(make(3, 1024), 0);
    veltra_ioctx* ctx = nand_request_alloc(nd(), 0);
    nand_request_free(ctx->req);
    const nand_pool_counts n = counts();
    EXPECT_EQ(n.cached_reqs, 0u);
    EXPECT_EQ(n.cached_ctxs, 0u);
    EXPECT_EQ(n.req_free, 3u);
    EXPECT_EQ(n.ioctx_free, 3u);
}

TEST_F(request_pool, processor_caches_fill_above_the_floor_and_drift_back_when_idle)
{
    qvo::kernel::bind_current_thread(0);
    ASSERT_EQ(make(200, 1024), 0);
    veltra_ioctx* ctx = nand_request_alloc(nd(), 0);
    nand_request* req = ctx->req;
    nand_request_free(req);  // 199 shared: above 128, so the cache takes both
    EXPECT_EQ(counts().cached_reqs, 1u);
    EXPECT_EQ(counts().cached_ctxs, 1u);
    EXPECT_EQ(nand_request_alloc(nd(), 0), ctx);  // straight from the cache
    nand_request_free(req);

    nand_request_trim_percpu(nd());
    EXPECT_EQ(counts().cached_reqs, 1u);  // not idle long enough
    qvo::kernel::clock_advance_for_test(5000001);
    nand_request_trim_percpu(nd());
    EXPECT_EQ(counts().cached_reqs, 0u);
    EXPECT_EQ(counts().cached_ctxs, 0u);
    EXPECT_EQ(counts().req_free, 200u);
}

TEST_F(request_pool, half_a_pair_in_the_cache_goes_back_and_the_pair_comes_from_the_shared_lists)
{
    qvo::kernel::bind_current_thread(0);
    ASSERT_EQ(make(200, 1024), 0);
    veltra_ioctx* a = nand_request_alloc(nd(), 0);
    nand_request* linked = nullptr;
    ASSERT_NE(nand_request_alloc_linked(nd(), &linked), nullptr);
    EXPECT_EQ(linked->ioctx, nullptr);
    nand_request_free(linked);  // a request without context: only the request is cached
    EXPECT_EQ(counts().cached_reqs, 1u);
    EXPECT_EQ(counts().cached_ctxs, 0u);
    const std::uint32_t shared = counts().req_free;
    veltra_ioctx* b = nand_request_alloc(nd(), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->req, linked);  // the cached request went back to the cache
    EXPECT_EQ(counts().cached_reqs, 1u);
    EXPECT_EQ(counts().req_free, shared - 1);
    nand_request_free(a->req);
    nand_request_free(b->req);
}

TEST_F(request_pool, linked_allocations_build_one_chain)
{
    ASSERT_EQ(make(4, 1024), 0);
    nand_request* head = nullptr;
    nand_request* r1 = nand_request_alloc_linked(nd(), &head);
    nand_request* r2 = nand_request_alloc_linked(nd(), &head);
    nand_request* r3 = nand_request_alloc_linked(nd(), &head);
    ASSERT_EQ(head, r1);
    EXPECT_EQ(r1->chain_count, 3);
    EXPECT_EQ(r2->chain_head, r1);
    EXPECT_EQ(nand_request_chain_next(r1), r2);
    EXPECT_EQ(nand_request_chain_next(r2), r3);
    EXPECT_EQ(nand_request_chain_next(r3), r1);
    nand_request_chain_free(head);
    EXPECT_EQ(counts().req_free, 4u);
}

TEST(request_pool_sizes, scatter_gather_entries_follow_the_page_size)
{
    struct {
        std::uint32_t page_size, entries;
    } rows[] = {{0, 257}, {4096, 257}, {255 * 4096, 257}, {255 * 4096 + 1, 258}, {256 * 4096, 258}, {300 * 4096, 302}};
    for (const auto& r : rows)
        EXPECT_EQ(nand_request_sgl_entries(r.page_size), r.entries) << r.page_size;
}

}  // namespace
}  // namespace qvo::driver::test

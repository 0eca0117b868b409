#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bdev_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/port/kqvo_param.h"

namespace qvo::driver::test {
namespace {

struct chains : bdev_device {
    chains() : saved_min(::min_requests)
    {
        ::min_requests = 8;
        tables();
        EXPECT_EQ(nand_requests_init(nd()), 0);
    }
    ~chains() override { ::min_requests = saved_min; }

    // A chain of requests with the given ops, the first the head.
    nand_request* chain(std::vector<int> ops, std::uint64_t head_flags = 0)
    {
        nand_request* head = nullptr;
        for (int op : ops)
            nand_request_alloc_linked(nd(), &head)->op = op;
        head->flags |= head_flags;
        return head;
    }
    std::int32_t saved_min;
};

struct check_case {
    const char* name;
    std::vector<int> ops;
    std::uint64_t flags;
    int result;
};

TEST_F(chains, the_check_accepts_one_op_or_the_mixes_the_head_allows)
{
    const check_case cases[] = {
        {"one request", {NAND_OP_READ}, 0, 0},
        {"same ops", {NAND_OP_APPEND, NAND_OP_APPEND, NAND_OP_APPEND}, 0, 0},
        {"append with barrier unflagged", {NAND_OP_APPEND, NAND_OP_BARRIER}, 0, -22},
        {"append with barrier flagged", {NAND_OP_APPEND, NAND_OP_BARRIER, NAND_OP_APPEND}, NAND_REQ_MIXED, 0},
        {"barrier with append flagged", {NAND_OP_BARRIER, NAND_OP_APPEND}, NAND_REQ_MIXED, 0},
        {"barrier with read flagged", {NAND_OP_BARRIER, NAND_OP_READ}, NAND_REQ_MIXED, -22},
        {"append with read flagged", {NAND_OP_APPEND, NAND_OP_READ}, NAND_REQ_MIXED, -22},
        {"other head takes any op flagged", {NAND_OP_ERASE, NAND_OP_READ, NAND_OP_BARRIER}, NAND_REQ_MIXED, 0},
        {"other head unflagged", {NAND_OP_ERASE, NAND_OP_READ}, 0, -22},
    };
    for (const auto& c : cases) {
        nand_request* head = chain(c.ops, c.flags);
        EXPECT_EQ(nand_request_chain_check(head), c.result) << c.name;
        EXPECT_TRUE(head->flags & NAND_REQ_SEALED) << c.name;
        nand_request* tail = head;
        while (nand_request_chain_next(tail) != head)
            tail = nand_request_chain_next(tail);
        EXPECT_TRUE(tail->flags & NAND_REQ_LAST) << c.name;
        nand_request* req = head;
        do {
            EXPECT_EQ(req->status, c.result) << c.name;
            EXPECT_EQ((req->flags & NAND_REQ_FAILED) != 0, c.result != 0) << c.name;
            req = nand_request_chain_next(req);
        } while (req != head);
        nand_request_chain_free(head);
    }
}

TEST_F(chains, a_failed_device_fails_even_a_chain_of_one_and_the_first_chain_error_stays)
{
    nand_request* head = chain({NAND_OP_READ, NAND_OP_READ});
    head->chain_error = -28;
    nd()->channel_state = channel_state_failed;
    EXPECT_EQ(nand_request_chain_check(head), -5);
    EXPECT_EQ(head->chain_error, -28);
    EXPECT_EQ(nand_request_chain_next(head)->status, -5);
    EXPECT_EQ(head->status, -5);
    nd()->channel_state = 0;
    nand_request_chain_free(head);
}

TEST_F(chains, a_synchronous_caller_sleeps_until_its_context_is_done)
{
    veltra_ioctx* ctx = nand_request_alloc(nd(), 0);
    ASSERT_NE(ctx, nullptr);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        nand_request_wait_done(ctx);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(woke.load());
    nand_request_mark_done(ctx);
    waiter.join();
    EXPECT_TRUE(woke.load());
    nand_request_wait_done(ctx);  // done already: returns at once
    nand_request_free(ctx->req);
}

TEST_F(chains, freeing_a_chain_returns_every_member)
{
    nand_request* head = chain({NAND_OP_ERASE, NAND_OP_ERASE, NAND_OP_ERASE});
    EXPECT_EQ(nand_request_pool_counts(nd()).req_free, 5u);
    nand_request_chain_free(head);
    EXPECT_EQ(nand_request_pool_counts(nd()).req_free, 8u);
}

TEST_F(chains, a_reset_member_leaves_its_old_chain_and_joins_the_new_one)
{
    nand_request* first = chain({NAND_OP_READ, NAND_OP_READ});
    nand_request* moved = nand_request_chain_next(first);
    nand_request* other = chain({NAND_OP_ERASE});
    nand_request_reset(moved, other);
    EXPECT_EQ(nand_request_chain_next(first), first);
    EXPECT_EQ(nand_request_chain_next(other), moved);
    EXPECT_EQ(moved->chain_head, other);
    EXPECT_EQ(other->chain_count, 2);
    EXPECT_EQ(moved->op, NAND_OP_UNINITIALIZED);
    nand_request_chain_free(first);
    nand_request_chain_free(other);
}

TEST_F(chains, length_and_media_address_follow_the_op)
{
    // Block 2 with bank 1 down to two pads: bank pages of 16384 and 8192.
    leb_get(nd(), 2)->bank_layouts[1].mask = 0x3;
    leb_bank_update_usable(nd(), 2, 1);
    nand_request* r = chain({NAND_OP_READ});
    struct row {
        int op;
        void (*fill)(nand_request*);
        std::uint32_t length;
        std::uint64_t offset;
        std::uint16_t leb;
    } rows[] = {
        {NAND_OP_READ, [](nand_request* q) { q->params.read = {0, 700, 0, 0, 5000, 3, nullptr, 0}; }, 700, 5000, 3},
        {NAND_OP_APPEND, [](nand_request* q) { q->params.append.length = 4096; }, 4096, 0, 0xFFFF},
        {NAND_OP_PAGE_PROGRAM, [](nand_request* q) { q->params.program = {16384, 2, 3}; }, 16384, 0, 0xFFFF},
        {NAND_OP_MASKED_PAGE_READ, [](nand_request* q) { q->params.masked = {512, 2, 3, nullptr}; }, 512,
         24576 + 16384, 2},
        // Bank 1 of block 2: 2 pads x 1024 bytes per vstripe x 3 samples; start unit 2.
        {NAND_OP_SAMPLE_PADS, [](nand_request* q) { q->params.sample = {2, 1, 3, 2}; }, 6144, 16384 + 4096, 2},
        {NAND_OP_ERASE, [](nand_request* q) { q->params.erase.erase_block = 4; }, 0, 0, 0xFFFF},
    };
    for (const auto& row : rows) {
        r->op = row.op;
        std::memset(static_cast<void*>(&r->params), 0, sizeof r->params);
        row.fill(r);
        EXPECT_EQ(nand_request_length(r), row.length) << nand_op_name(row.op);
        nand_media_addr addr{};
        nand_request_media_addr(&addr, r);
        EXPECT_EQ(addr.offset, row.offset) << nand_op_name(row.op);
        EXPECT_EQ(addr.erase_block, row.leb) << nand_op_name(row.op);
    }
    nand_request_chain_free(r);
}

TEST_F(chains, names_of_ops_and_kinds_cover_out_of_range_values)
{
    EXPECT_STREQ(nand_op_name(0), "uninitialized");
    EXPECT_STREQ(nand_op_name(6), "advance append point");
    EXPECT_STREQ(nand_op_name(11), "sample_pads");
    EXPECT_STREQ(nand_op_name(12), "invalid_request_type");
    EXPECT_STREQ(nand_op_name(-1), "invalid_request_type");
    EXPECT_STREQ(nand_data_kind_name(1), "rd-raw-data");
    EXPECT_STREQ(nand_data_kind_name(7), "fill-op");
    EXPECT_STREQ(nand_data_kind_name(8), "invalid-op");
}

TEST_F(chains, dumps_print_the_request_and_its_related_members)
{
    nand_request* head = chain({NAND_OP_ADVANCE_AP, NAND_OP_ADVANCE_AP});
    nand_request* member = nand_request_chain_next(head);
    member->params.advance = {9, 1, nullptr};
    member->status = -22;
    nand_request_dump_chain(head);
    EXPECT_TRUE(logged("qvoinf related: advance append point request"));
    EXPECT_TRUE(logged("uninitialized flags 0x0 pre  fail -22 chain_fail 0"));
    EXPECT_TRUE(logged("qvoinf related:    EB 9 closed."));
    nand_request_dump(member, "done:", false, true);
    EXPECT_TRUE(logged("qvoinf done:    EB 9 unknonw."));
    member->op = NAND_OP_READ;
    member->data_kind = NAND_DATA_PACKETS;
    member->params.read = {100, 2048, 0, 4, 8192, 3, nullptr, 0x90};
    nand_hw_request_dump(member, "bad dma: ");
    EXPECT_TRUE(logged("qvoinf bad dma:     addr 3:8192 size 2048 pkt_count 4."));
    EXPECT_TRUE(logged("qvoinf bad dma:     LBA range 100-103."));
    EXPECT_TRUE(logged("Multq-tag: " + std::to_string(member->tag)));
    nand_request_chain_free(head);
}

TEST_F(chains, the_review_list_holds_three_distinct_blocks)
{
    nand_request* r = chain({NAND_OP_ERASE});
    EXPECT_TRUE(nand_request_review_add(r, 7));
    EXPECT_TRUE(nand_request_review_add(r, 7));
    EXPECT_TRUE(nand_request_review_add(r, 8));
    EXPECT_TRUE(nand_request_review_add(r, 9));
    EXPECT_FALSE(nand_request_review_add(r, 10));
    EXPECT_EQ(nand_request_review_count(r), 3u);
    EXPECT_EQ(nand_request_review_block(r, 2), 9);
    nand_request_reset(r, r);
    EXPECT_EQ(nand_request_review_count(r), 0u);
    nand_request_chain_free(r);
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

// A device whose issue queues are gone (never set up, or torn down at stop)
// still ends every chain handed to it: failed, with its callback run once
// and its requests back in the pool, and a synchronous caller not left
// waiting.
TEST_F(chains, a_chain_without_issue_queues_completes_failed)
{
    struct seen {
        int calls = 0;
        std::uint32_t count = 0;
        int status = 0;
    } s;
    auto free_requests = [this] {
        const nand_pool_counts c = nand_request_pool_counts(nd());
        return c.req_free + c.cached_reqs;
    };
    const std::uint32_t free_before = free_requests();
    nand_request* head = chain({NAND_OP_ERASE, NAND_OP_ERASE});
    head->callback = [](nand_request* r, std::uint64_t, std::uint32_t count, void* arg) {
        auto* x = static_cast<seen*>(arg);
        ++x->calls;
        x->count = count;
        x->status = r->status;
    };
    head->callback_ctx = &s;
    EXPECT_EQ(nand_request_submit(head), -EIO);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.status, -EIO);
    EXPECT_EQ(free_requests(), free_before) << "the chain went back to the pool";

    std::uint8_t result[60];
    EXPECT_EQ(nand_erase_eb(nd(), 3, result, 0), -EIO) << "a blocking builder returns";
    EXPECT_EQ(free_requests(), free_before);
}

}  // namespace
}  // namespace qvo::driver::test

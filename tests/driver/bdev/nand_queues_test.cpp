#include <gtest/gtest.h>

#include <vector>

#include "bdev_fixture.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/port/kqvo_param.h"

namespace qvo::driver::test {
namespace {

struct issue_queues : bdev_device {
    issue_queues() : saved_min(::min_requests)
    {
        ::min_requests = 200;
        EXPECT_EQ(nand_queues_init(nd()), 0);
        EXPECT_EQ(nand_requests_init(nd()), 0);
        s = nand_queues_of(nd());
    }
    ~issue_queues() override { ::min_requests = saved_min; }

    nand_request* chain(int count, int op, std::uint64_t flags = 0)
    {
        nand_request* head = nullptr;
        for (int i = 0; i < count; ++i) {
            nand_request* r = nand_request_alloc_linked(nd(), &head);
            r->op = op;
            r->flags |= flags;
        }
        return head;
    }
    std::int32_t enqueue(nand_request* head, bool whole = false)
    {
        s->queue_lock.acquire();
        const std::int32_t before = nand_request_enqueue(nd(), head, whole);
        s->queue_lock.release();
        return before;
    }
    nand_request* read(std::uint64_t flags = 0)
    {
        nand_request* r = chain(1, NAND_OP_READ, flags);
        r->issue.issue_per_request = 1;
        enqueue(r);
        return r;
    }
    nand_request* write(int count = 1, std::uint64_t flags = 0)
    {
        nand_request* head = chain(count, NAND_OP_APPEND, flags);
        enqueue(head);
        return head;
    }
    nand_request* next(int* blocked = nullptr)
    {
        int b = 0;
        nand_request* r = nand_request_schedule(nd(), &b);
        if (blocked)
            *blocked = b;
        return r;
    }

    nand_queue_set* s = nullptr;
    std::int32_t saved_min;
    static std::int64_t pace;
    static std::uint32_t free_slots;
};
std::int64_t issue_queues::pace = 0;
std::uint32_t issue_queues::free_slots = 127;

TEST_F(issue_queues, nine_named_queues_start_empty)
{
    const char* names[] = {"High Priority Q", "Ordered Q", "Groomer Ordered Q", "Read Q", "Groomer Read Q",
                           "Flush Q",         "RR Q",      "Hold Q",            "Fail Q"};
    const char* shorts[] = {nullptr, "orq", "gorq", "rpri", "grpri", "rpfr", "rprr", "irhq", nullptr};
    for (unsigned i = 0; i < nq_count; ++i) {
        EXPECT_STREQ(s->q[i].name, names[i]);
        if (shorts[i])
            EXPECT_STREQ(s->q[i].short_name, shorts[i]);
        else
            EXPECT_EQ(s->q[i].short_name, nullptr);
        EXPECT_EQ(s->q[i].count, 0);
    }
    EXPECT_EQ(s->q[nq_flush].lock, &s->flush_lock);
    EXPECT_EQ(s->q[nq_read_retry].lock, &s->retry_lock);
    EXPECT_EQ(s->q[nq_hold].lock, &s->queue_lock);
    int blocked = 7;
    EXPECT_EQ(next(&blocked), nullptr);
    EXPECT_EQ(blocked, 0);
}

TEST_F(issue_queues, a_failed_chain_goes_whole_to_the_fail_queue)
{
    nand_request* head = chain(3, NAND_OP_APPEND, NAND_REQ_FAILED);
    enqueue(head);
    EXPECT_EQ(s->q[nq_fail].count, 3);
    EXPECT_EQ(s->in_flight.load(), 3);
    EXPECT_EQ(s->queued.load(), 0);
    EXPECT_EQ(s->q[nq_ordered].count, 0);
    EXPECT_TRUE(nd()->channel_flags.load() & nq_flag_needs_completion);
    nand_request* r = head;
    do {
        EXPECT_TRUE(r->flags & NAND_REQ_IN_FLIGHT);
        EXPECT_TRUE(r->flags & NAND_REQ_QUEUED);
        EXPECT_EQ(r->queue, &s->q[nq_fail]);
        r = nand_request_chain_next(r);
    } while (r != head);
    EXPECT_EQ(next(), nullptr);  // never issued
}

TEST_F(issue_queues, an_ordered_chain_stays_together_in_submission_order)
{
    nand_request* a = write(2);
    nand_request* b = write(1);
    EXPECT_EQ(s->q[nq_ordered].count, 2);  // chains, not requests
    EXPECT_EQ(s->queued.load(), 3);
    EXPECT_EQ(a->queue_seq, 0u);
    EXPECT_EQ(b->queue_seq, 1u);
    EXPECT_TRUE(nd()->channel_flags.load() & nq_flag_needs_issue);
    EXPECT_EQ(next(), a);
    EXPECT_EQ(s->q[nq_ordered].count, 2);
    EXPECT_EQ(next(), nand_request_chain_next(a));
    EXPECT_EQ(s->q[nq_ordered].count, 1);
    EXPECT_EQ(next(), b);
    EXPECT_EQ(s->q[nq_ordered].count, 0);
    EXPECT_EQ(s->queued.load(), 0);
    EXPECT_FALSE(b->flags & NAND_REQ_QUEUED);
}

TEST_F(issue_queues, high_priority_first_then_a_merge_of_host_and_groomer_writes_by_sequence)
{
    nand_request* host = write();
    nand_request* groomer = write(1, NAND_REQ_GROOMER);
    nand_request* host2 = write();
    nand_request* urgent = write(1, NAND_REQ_HIGH_PRIORITY);
    EXPECT_EQ(next(), urgent);
    EXPECT_EQ(next(), host);
    // The groomer's write is older than the second host write; nothing is
    // in flight, so the throttle lets it through.
    EXPECT_EQ(next(), groomer);
    EXPECT_EQ(next(), host2);
}

TEST_F(issue_queues, a_resubmitted_read_goes_ahead_of_waiting_reads)
{
    nand_request* first = read();
    nand_request* retry = read(NAND_REQ_QUEUE_HEAD);
    EXPECT_EQ(next(), retry);
    EXPECT_EQ(next(), first);
}

TEST_F(issue_queues, after_fifty_one_reads_waiting_writes_get_their_turn)
{
    std::vector<nand_request*> reads;
    for (int i = 0; i < 60; ++i)
        reads.push_back(read());
    nand_request* w = write();
    for (int i = 0; i < 51; ++i)
        ASSERT_EQ(next(), reads[i]) << i;
    EXPECT_EQ(next(), w);  // the 52nd pick
    EXPECT_EQ(next(), reads[51]);
}

TEST_F(issue_queues, a_write_needing_more_flush_slots_than_are_free_waits)
{
    s->flush_free = [](nand_dev*) { return free_slots; };
    free_slots = 3;
    nand_request* w = write();
    w->issue.credits_needed = 4;
    int blocked = 0;
    EXPECT_EQ(next(&blocked), nullptr);
    EXPECT_EQ(blocked, 1);
    s->throttled = 1;  // a throttled device reports no block
    EXPECT_EQ(next(&blocked), nullptr);
    EXPECT_EQ(blocked, 0);
    free_slots = 4;
    EXPECT_EQ(next(&blocked), w);
}

TEST_F(issue_queues, a_lone_host_write_is_held_while_the_host_is_far_ahead_and_busy)
{
    s->pacing = [](void*) { return pace; };
    pace = -2500;
    s->in_flight = 4;
    nand_request* w = write();
    EXPECT_EQ(next(), nullptr);
    s->in_flight = 3;
    EXPECT_EQ(next(), w);
}

TEST_F(issue_queues, groomer_first_when_the_groomer_is_behind_and_throttled_otherwise)
{
    s->pacing = [](void*) { return pace; };
    nand_request* host_read = read();
    nand_request* groomer_read = read(NAND_REQ_GROOMER);
    pace = 10;  // groomer behind: its reads first, no throttle
    s->in_flight = 5;
    EXPECT_EQ(next(), groomer_read);
    nand_request* groomer_read2 = read(NAND_REQ_GROOMER);
    pace = 0;  // host first
    EXPECT_EQ(next(), host_read);
    // Only groomer work left, requests in flight: held four times, then taken.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(next(), nullptr) << i;
    EXPECT_EQ(s->throttled, 1);
    EXPECT_EQ(next(), groomer_read2);
}

TEST_F(issue_queues, a_mixed_chain_holds_the_other_ordered_queues_until_its_tail)
{
    nand_request* mixed = write(2, NAND_REQ_MIXED);
    nand_request_chain_next(mixed)->flags |= NAND_REQ_LAST;
    nand_request* urgent = write(1, NAND_REQ_HIGH_PRIORITY);
    EXPECT_EQ(next(), urgent);
    EXPECT_EQ(next(), mixed);
    EXPECT_EQ(s->ordered_hold, 1);
    nand_request* urgent2 = write(1, NAND_REQ_HIGH_PRIORITY);
    EXPECT_EQ(next(), nand_request_chain_next(mixed));  // not the urgent one
    EXPECT_EQ(s->ordered_hold, 0);
    EXPECT_EQ(next(), urgent2);
}

}  // namespace
}  // namespace qvo::driver::test

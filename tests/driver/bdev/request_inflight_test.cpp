// The in-flight table: tags found by completion records, requests finished
// strictly in issue order, queue and pipeline credits, flush waits.
#include "driver/bdev/request_inflight.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/bdev/flush_window.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver::test {
namespace {

using tags = std::vector<unsigned>;

struct inflight : ::testing::Test {
    inflight() { inflight_reset(&t, 64, 16); }
    // Issues `tag` waiting for `shorts` short completions; `announce` as
    // the issue path does once its doorbell is written.
    request_track* issue(unsigned tag, int shorts, int detailed = 0, bool announce = true)
    {
        request_track* r = inflight_begin(&t, tag, nullptr, 0);
        r->outstanding[0] = shorts;
        r->outstanding[1] = detailed;
        EXPECT_EQ(inflight_add(&t, tag), 0);
        if (announce)
            inflight_announced(r);
        return r;
    }
    inflight_table t;
};

TEST_F(inflight, completions_arriving_out_of_order_finish_requests_in_issue_order)
{
    issue(5, 1);
    issue(9, 1);
    issue(3, 1);
    EXPECT_TRUE(inflight_record_complete(&t, 9, 0, 0));
    EXPECT_TRUE(inflight_record_complete(&t, 3, 0, 0));
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});  // 5 holds the others back
    EXPECT_EQ(t.outstanding.load(), 3u);
    EXPECT_TRUE(inflight_record_complete(&t, 5, 0, 0));
    EXPECT_EQ(request_in_order_collect(&t, nullptr), (tags{5, 9, 3}));
    EXPECT_EQ(inflight_count(&t), 0u);
    EXPECT_EQ(t.outstanding.load(), 0u);
}

TEST_F(inflight, a_request_waits_for_every_short_and_detailed_record)
{
    issue(7, 2, 1);
    EXPECT_FALSE(inflight_record_complete(&t, 7, 0, 0));
    EXPECT_FALSE(inflight_record_complete(&t, 7, 1, 0));
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});
    EXPECT_TRUE(inflight_record_complete(&t, 7, 0, 0));
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{7});
}

TEST_F(inflight, a_request_in_the_ring_before_its_doorbell_finishes_only_after_it)
{
    // Neither waits for a record (appends, zero fills): nothing but the
    // doorbell tells that the controller has moved their data.
    request_track* first = issue(5, 0, 0, false);
    issue(9, 0);
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});
    // Records the controller posted while running it still count.
    request_track* read = issue(3, 1, 0, false);
    inflight_announced(first);
    EXPECT_EQ(request_in_order_collect(&t, nullptr), (tags{5, 9}));
    EXPECT_TRUE(inflight_record_complete(&t, 3, 0, 0));
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});
    inflight_announced(read);
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{3});
    // A tag issued again starts unannounced.
    issue(5, 0, 0, false);
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});
}

TEST_F(inflight, records_for_tags_not_in_flight_are_dropped)
{
    for (unsigned tag : {0u, 12u, 65u, 4000u})
        EXPECT_FALSE(inflight_record_complete(&t, tag, 0, 0)) << tag;
    issue(12, 1);
    EXPECT_TRUE(inflight_record_complete(&t, 12, 0, 0));
    request_in_order_collect(&t, nullptr);
    EXPECT_FALSE(inflight_record_complete(&t, 12, 0, 0));  // already collected
}

TEST_F(inflight, the_first_error_reported_stays)
{
    request_track* r = issue(4, 2);
    inflight_record_complete(&t, 4, 0, -1024);
    inflight_record_complete(&t, 4, 0, -5);
    EXPECT_EQ(r->status.load(), -1024);
}

TEST_F(inflight, a_request_on_two_queues_waits_for_the_credit_of_both)
{
    request_track* r = issue(2, 0);
    inflight_advance(&t, r, 0, 3);
    inflight_advance(&t, r, 2, 5);
    t.queue_credit[0] = 3;  // queue 0 passed its end
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});
    t.queue_credit[2] = 4;
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});
    t.queue_credit[2] = 5;
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{2});
}

TEST_F(inflight, the_pipeline_credit_alone_holds_back_a_request_and_those_after_it)
{
    request_track* r = issue(6, 1);
    inflight_advance(&t, r, track_queues, 2);  // the pipeline only, to position 2
    issue(11, 1);
    EXPECT_TRUE(inflight_record_complete(&t, 6, 0, 0));
    EXPECT_TRUE(inflight_record_complete(&t, 11, 0, 0));
    t.pipe_credit = 1;
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});
    t.pipe_credit = 2;
    EXPECT_EQ(request_in_order_collect(&t, nullptr), (tags{6, 11}));
}

TEST_F(inflight, credit_positions_compare_in_wrap_around)
{
    t.queue_producer[1] = 0xFFFE;
    t.queue_credit[1] = 0xFFFE;
    request_track* r = issue(8, 0);
    inflight_advance(&t, r, 1, 4);  // ends at 2, past the wrap
    inflight_advance(&t, r, track_queues, 1);
    EXPECT_EQ(r->queue_end[1], 2);
    t.queue_credit[1] = 0xFFFF;
    t.pipe_credit = 1;
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});
    t.queue_credit[1] = 2;
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{8});
}

TEST_F(inflight, ring_find_names_the_request_whose_range_holds_the_position)
{
    request_track* a = issue(10, 1);
    inflight_advance(&t, a, 3, 4);  // (0, 4]
    request_track* b = issue(11, 1);
    inflight_advance(&t, b, 3, 4);  // (4, 8]
    EXPECT_EQ(request_ring_find(&t, 3, 0), 0u);
    EXPECT_EQ(request_ring_find(&t, 3, 1), 10u);
    EXPECT_EQ(request_ring_find(&t, 3, 4), 10u);
    EXPECT_EQ(request_ring_find(&t, 3, 5), 11u);
    EXPECT_EQ(request_ring_find(&t, 3, 9), 0u);
    EXPECT_EQ(request_ring_find(&t, 2, 1), 0u);  // nothing on queue 2
}

TEST_F(inflight, a_request_that_needs_its_flush_waits_until_that_page_is_retired)
{
    static const flush_ops ops{[](nand_dev*, std::uint16_t, std::uint64_t off, bank_page* out) {
        out->page = static_cast<std::uint16_t>(off / 64);
        out->in_page = static_cast<std::uint32_t>(off % 64);
        out->data_bytes = 64;
        out->page_offset = out->page * 64u;
        return 0;
    }};
    nand_dev nd;
    flush_window w;
    flush_window_reset(&w, 2, &ops);
    media_position pos{1, 0};
    flush_advance(&nd, &w, &pos, nullptr, 0, 64);  // page 0 closed: seq 1
    request_track* r = issue(6, 0);
    r->needs_flush = true;
    r->flush_seq = 1;
    EXPECT_EQ(request_in_order_collect(&t, &w), tags{});
    flush_retire(&nd, &w, 0, 1);
    EXPECT_EQ(request_in_order_collect(&t, &w), tags{6});
}

TEST_F(inflight, a_management_read_waits_for_its_done_byte)
{
    request_track* r = issue(14, 0);
    r->mgmt_read = true;
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{});
    r->mgmt_done = true;
    EXPECT_EQ(request_in_order_collect(&t, nullptr), tags{14});
}

TEST_F(inflight, a_full_ring_refuses_another_request)
{
    for (unsigned tag = 1; tag <= 15; ++tag)
        issue(tag, 1);
    inflight_begin(&t, 16, nullptr, 0);
    EXPECT_EQ(inflight_add(&t, 16), -28);
    EXPECT_EQ(inflight_count(&t), 15u);
}

TEST_F(inflight, issue_sequence_numbers_follow_issue_order)
{
    request_track* a = issue(30, 1);
    request_track* b = issue(20, 1);
    EXPECT_LT(a->issue_seq, b->issue_seq);
}

TEST_F(inflight, the_averages_follow_the_passes)
{
    inflight_note_pass(&t, 4);
    EXPECT_EQ(t.avg_passes, 32u);
    EXPECT_EQ(t.avg_finished, 128u);
    EXPECT_EQ(t.avg_ratio, 8u);  // (128 + 128) / 32
}

}  // namespace
}  // namespace qvo::driver::test

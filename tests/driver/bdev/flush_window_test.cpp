// The in-flight page window over a small fake geometry: bank pages of 100
// data bytes, 4 banks, 16 pages per block; the commands it queues and the
// waiters it releases are recorded.
#include "driver/bdev/flush_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "driver/ctrl/nand_dev.h"
#include "platform/kernel/clock.h"

namespace qvo::driver::test {
namespace {

constexpr std::uint32_t page_bytes = 100;
constexpr unsigned banks = 4;
constexpr unsigned pages = 16;

struct seen {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> setups;  // block, page
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries; // value, register
    std::vector<std::int32_t> released;
    std::vector<std::int32_t> failed_seqs;
    int wakes = 0;
    int issue_passes = 0;
    bool in_flight = false;
};
seen calls;

int locate(nand_dev*, std::uint16_t, std::uint64_t offset, bank_page* out)
{
    if (offset >= std::uint64_t{page_bytes} * pages)
        return -22;
    out->page = static_cast<std::uint16_t>(offset / page_bytes);
    out->in_page = static_cast<std::uint32_t>(offset % page_bytes);
    out->data_bytes = page_bytes;
    out->page_offset = out->page * std::uint64_t{page_bytes};
    return 0;
}

const flush_ops fake_ops{
    locate,
    [](nand_dev*, const flush_record& r) { calls.setups.emplace_back(r.block, r.page); },
    [](nand_dev*, std::uint32_t v, std::uint32_t reg) { calls.entries.emplace_back(v, reg); },
    [](nand_dev*, std::int32_t seq) { calls.released.push_back(seq); },
    [](nand_dev*) { ++calls.wakes; },
    [](nand_dev*) { ++calls.issue_passes; },
    [](nand_dev*, const flush_record& r) {
        calls.failed_seqs.push_back(r.seq);
        return calls.in_flight;
    },
    [](nand_dev*) { return calls.in_flight; },
};

struct page_window : ::testing::Test {
    page_window()
    {
        calls = seen{};
        flush_window_reset(&w, banks, &fake_ops);
    }
    // Writes `bytes` at the position and returns flush_advance's answer.
    long write(std::uint64_t bytes) { return flush_advance(&nd, &w, &pos, nullptr, 0, bytes); }
    bool record_open()
    {
        std::lock_guard lock(w.lock);
        return w.open_mark != w.head;
    }
    std::int32_t closed_not_completed()
    {
        std::lock_guard lock(w.lock);
        return w.open_mark - w.done;
    }

    nand_dev nd;
    flush_window w;
    media_position pos{7, 0};
};

TEST_F(page_window, a_write_inside_one_page_opens_its_record_and_leaves_it_open)
{
    EXPECT_EQ(write(40), 40);
    EXPECT_EQ(pos.offset, 40u);
    EXPECT_TRUE(record_open());
    ASSERT_EQ(calls.setups.size(), 1u);
    EXPECT_EQ(calls.setups[0], std::make_pair(std::uint16_t{7}, std::uint16_t{0}));
    EXPECT_TRUE(calls.entries.empty());  // no page-complete yet
    // The rest of the page goes into the same record.
    EXPECT_EQ(write(30), 30);
    EXPECT_EQ(calls.setups.size(), 1u);
}

TEST_F(page_window, a_write_that_ends_exactly_at_a_page_end_closes_and_completes_that_page)
{
    EXPECT_EQ(write(page_bytes), static_cast<long>(page_bytes));
    EXPECT_FALSE(record_open());
    EXPECT_EQ(closed_not_completed(), 0);
    ASSERT_EQ(calls.entries.size(), 1u);
    EXPECT_EQ(calls.entries[0], std::make_pair(flush_page_complete_value, flush_page_complete_register));
    EXPECT_EQ(calls.released, std::vector<std::int32_t>{1});
    EXPECT_EQ(w.program_counters[0], 1u);
}

TEST_F(page_window, a_write_of_three_pages_from_mid_page_opens_and_closes_records_in_order)
{
    pos.offset = 50;
    EXPECT_EQ(write(3 * page_bytes), static_cast<long>(3 * page_bytes));
    EXPECT_EQ(pos.offset, 350u);
    // Pages 0, 1, 2 filled and completed, page 3 open with 50 bytes.
    ASSERT_EQ(calls.setups.size(), 4u);
    for (std::uint16_t p = 0; p < 4; ++p)
        EXPECT_EQ(calls.setups[p].second, p);
    EXPECT_EQ(calls.entries.size(), 3u);
    EXPECT_EQ(calls.released, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_TRUE(record_open());
    // Each page counted in its own bank; the snapshot is that bank's counter.
    for (unsigned b = 0; b < 3; ++b) {
        EXPECT_EQ(w.program_counters[b], 1u);
        EXPECT_EQ(w.records[b].bank, b);
        EXPECT_EQ(w.records[b].counter_snapshot, 1);
    }
    EXPECT_EQ(w.program_counters[3], 0u);
}

TEST_F(page_window, a_write_past_the_block_stops_with_an_error)
{
    pos.offset = std::uint64_t{page_bytes} * pages - 10;
    EXPECT_EQ(write(30), -22);
    EXPECT_EQ(pos.offset, std::uint64_t{page_bytes} * pages);
}

TEST_F(page_window, opening_on_no_block_is_refused)
{
    pos.block = 0xFFFF;
    bank_page page;
    locate(&nd, 0, 0, &page);
    EXPECT_EQ(flush_open(&nd, &w, 0xFFFF, page, 0), -28);
    EXPECT_TRUE(calls.setups.empty());
}

TEST_F(page_window, a_full_ring_refuses_a_new_record_and_keeps_the_oldest)
{
    // 127 closed pages across blocks fill the ring (one slot stays free).
    for (unsigned i = 0; i < flush_ring_records - 1; ++i) {
        pos = {static_cast<std::uint16_t>(i / pages), (i % pages) * std::uint64_t{page_bytes}};
        ASSERT_EQ(write(page_bytes), static_cast<long>(page_bytes)) << i;
    }
    EXPECT_EQ(flush_free_records(&w), 0u);
    flush_record oldest = w.records[0];
    pos = {100, 0};
    EXPECT_EQ(write(10), -28);
    EXPECT_EQ(w.records[0].seq, oldest.seq);
    EXPECT_EQ(w.records[0].block, oldest.block);
    EXPECT_FALSE(record_open());
    // Retiring the oldest page frees one record again.
    flush_retire(&nd, &w, 0, 1);
    EXPECT_EQ(flush_free_records(&w), 1u);
    EXPECT_EQ(write(10), 10);
}

TEST_F(page_window, a_bank_report_marks_done_up_to_its_counter_but_retires_only_from_the_tail)
{
    // Pages 0..11 on banks 0..3: three pages per bank, snapshots 1, 2, 3.
    EXPECT_EQ(write(12 * page_bytes), static_cast<long>(12 * page_bytes));
    flush_retire(&nd, &w, 2, 5);  // bank 2 done everything; bank 0 nothing
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_EQ(w.records[i].done, i % banks == 2 ? 1 : 0) << i;
    EXPECT_EQ(w.tail, 0);
    flush_retire(&nd, &w, 0, 1);  // page 0 done: the tail reaches page 1
    EXPECT_EQ(w.tail, 1);
    flush_retire(&nd, &w, 1, 1);  // page 1; page 2 was done already, page 3 stops
    EXPECT_EQ(w.tail, 3);
}

TEST_F(page_window, counters_compare_in_sixteen_bit_wrap_around)
{
    w.program_counters[1] = 0xFFFE;  // the next page of bank 1 snapshots 0xFFFF
    pos.offset = page_bytes;         // page 1: bank 1
    write(page_bytes);
    EXPECT_EQ(w.records[0].counter_snapshot, 0xFFFF);
    flush_retire(&nd, &w, 1, 0xFFFE);  // behind: not done
    EXPECT_EQ(w.tail, 0);
    flush_retire(&nd, &w, 1, 0x10002);  // the counter wrapped past it
    EXPECT_EQ(w.tail, 1);
}

TEST_F(page_window, a_failed_page_is_handed_to_the_requests_over_it_and_asks_for_issue)
{
    write(2 * page_bytes);
    std::uint32_t map[15] = {};
    map[0] = 0x5;
    EXPECT_TRUE(flush_record_fail(&w, 1, 1, map));
    map[0] = 0x8;
    EXPECT_TRUE(flush_record_fail(&w, 1, 1, map));   // later maps are ORed in
    EXPECT_FALSE(flush_record_fail(&w, 3, 1, map));  // no closed page of bank 3
    EXPECT_EQ(w.records[1].status[0], 0xDu);
    calls.in_flight = true;
    flush_retire(&nd, &w, 0, 1);
    flush_retire(&nd, &w, 1, 1);
    EXPECT_EQ(calls.failed_seqs, std::vector<std::int32_t>{2});
    EXPECT_NE(nd.channel_flags.load() & 0x40000, 0u);
    EXPECT_GE(calls.wakes, 1);
}

TEST_F(page_window, a_waiter_passes_only_once_its_record_is_retired)
{
    write(page_bytes + 10);  // page 0 closed (seq 1), page 1 open (seq 2)
    EXPECT_FALSE(flush_passed(&w, 1));
    flush_retire(&nd, &w, 0, 1);
    EXPECT_TRUE(flush_passed(&w, 1));
    EXPECT_FALSE(flush_passed(&w, 2));
}

TEST_F(page_window, a_flush_request_asks_the_worker_unless_the_channel_stops)
{
    flush_request(&nd, &w);
    EXPECT_EQ(nd.channel_flags.load() & 0xC0000, 0xC0000u);
    EXPECT_EQ(calls.wakes, 1);
    nd.channel_flags.fetch_or(0x10000);
    flush_request(&nd, &w);
    EXPECT_EQ(calls.wakes, 1);
}

TEST_F(page_window, the_empty_wait_runs_issue_passes_until_retired_and_stops_on_failure)
{
    write(10);
    static flush_window* waiting;
    waiting = &w;
    flush_ops ops = fake_ops;
    ops.issue_pass = [](nand_dev* d) {
        if (++calls.issue_passes == 3) {  // the worker pads and the card reports
            std::lock_guard lock(d->command_lock);
            {
                std::lock_guard wl(waiting->lock);
                waiting->open_mark = waiting->head;
            }
            flush_complete_closed(d, waiting);
            flush_retire(d, waiting, 0, 1);
        }
    };
    w.ops = &ops;
    EXPECT_EQ(flush_wait_empty(&nd, &w), 0);
    EXPECT_EQ(calls.issue_passes, 3);

    write(10);
    nd.channel_state = channel_state_failed;
    EXPECT_EQ(flush_wait_empty(&nd, &w), -5);
}

TEST_F(page_window, the_empty_wait_gives_up_on_a_card_that_never_reports)
{
    qvo::kernel::clock_drive_for_test(true);  // the waits advance the clock at once
    write(10);
    flush_ops ops = fake_ops;
    w.ops = &ops;
    EXPECT_EQ(flush_wait_empty(&nd, &w), -110);
    EXPECT_EQ(calls.issue_passes, 30000);
    qvo::kernel::clock_drive_for_test(false);
}

}  // namespace
}  // namespace qvo::driver::test

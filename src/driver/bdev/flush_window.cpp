#include "driver/bdev/flush_window.h"

#include <cerrno>
#include <cstring>

#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_dev.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t flag_needs_issue = 0x40000;
constexpr std::uint32_t flag_needs_flush = 0x80000;
constexpr std::uint32_t flag_stop = 0x10000;
constexpr std::uint64_t request_priority_flag = 1ull << 20;

bool stopping(nand_dev* nd) { return (nd->channel_flags.load() & flag_stop) != 0; }

void wake(nand_dev* nd, flush_window* w)
{
    if (!stopping(nd) && w->ops && w->ops->wake_worker)
        w->ops->wake_worker(nd);
}

// REQUIRES: w->lock held.
bool ring_full(const flush_window* w) { return flush_index(w->head + 1) == flush_index(w->tail); }

}  // namespace

void flush_window_reset(flush_window* w, unsigned banks, const flush_ops* ops)
{
    std::lock_guard lock(w->lock);
    for (auto& r : w->records)
        r = flush_record{};
    w->head = w->open_mark = w->done = w->tail = 0;
    w->seq = 0;
    w->write_pos = media_position{};
    w->program_counters.assign(banks ? banks : 1, 0);
    w->completions = 0;
    w->ops = ops;
}

int flush_open(nand_dev* nd, flush_window* w, std::uint16_t block, const bank_page& page, std::uint64_t request_flags)
{
    if (block == 0xFFFF)
        return -ENOSPC;
    flush_record opened;
    {
        std::lock_guard lock(w->lock);
        if (ring_full(w)) {
            // Admission keeps this from happening; overwriting the oldest
            // record would lose a page the card has not yet reported.
            ctrl_print(ctrl_error, "%s: out of flush records.\n", nd->name);
            return -ENOSPC;
        }
        flush_record& r = w->records[flush_index(w->head)];
        r = flush_record{};
        r.block = block;
        r.page = r.page_copy = page.page;
        r.data_bytes = r.data_bytes_copy = static_cast<std::int32_t>(page.data_bytes);
        r.offset = page.page_offset;
        r.bank = static_cast<std::uint16_t>(page.page % w->program_counters.size());
        r.seq = ++w->seq;
        r.priority = (request_flags & request_priority_flag) ? 1 : 0;
        ++w->head;
        opened = r;
    }
    if (w->ops && w->ops->page_setup)
        w->ops->page_setup(nd, opened);
    return 0;
}

long flush_advance(nand_dev* nd, flush_window* w, media_position* pos, const nand_request*,
                   std::uint64_t request_flags, std::uint64_t bytes)
{
    std::uint64_t n = bytes;
    while (n > 0) {
        bank_page page;
        if (int rc = w->ops->locate(nd, pos->block, pos->offset, &page); rc != 0)
            return rc;
        bool none_open;
        {
            std::lock_guard lock(w->lock);
            none_open = w->open_mark == w->head;
        }
        if (none_open)
            if (int rc = flush_open(nd, w, pos->block, page, request_flags); rc != 0)
                return rc;
        std::uint64_t room = page.data_bytes - page.in_page;
        if (n < room) {
            pos->offset += n;
            break;
        }
        {
            std::lock_guard lock(w->lock);
            w->open_mark = w->head;  // the page is full: closed
        }
        flush_close_oldest(nd, w);
        pos->offset += room;
        n -= room;
    }
    std::lock_guard lock(w->lock);
    w->write_pos = *pos;
    return static_cast<long>(bytes);
}

void flush_close_oldest(nand_dev* nd, flush_window* w)
{
    std::int32_t seq;
    {
        std::lock_guard lock(w->lock);
        if (w->done == w->open_mark)
            return;  // nothing closed
        flush_record& r = w->records[flush_index(w->done)];
        r.close_time = qvo::kernel::clock_us();
        std::uint32_t& counter = w->program_counters[r.bank % w->program_counters.size()];
        ++counter;
        r.counter_snapshot = static_cast<std::int32_t>(counter);
        if (w->ops && w->ops->queue_entry)
            w->ops->queue_entry(nd, flush_page_complete_value, flush_page_complete_register);
        ++w->completions;
        seq = r.seq;
        ++w->done;
    }
    if (w->ops && w->ops->release_waiters)
        w->ops->release_waiters(nd, seq);
    wake(nd, w);
}

void flush_complete_closed(nand_dev* nd, flush_window* w)
{
    for (;;) {
        {
            std::lock_guard lock(w->lock);
            if (w->done == w->open_mark)
                break;
        }
        flush_close_oldest(nd, w);
    }
}

void flush_request(nand_dev* nd, flush_window* w)
{
    nd->channel_flags.fetch_or(flag_needs_flush | flag_needs_issue);
    wake(nd, w);
}

void flush_retire(nand_dev* nd, flush_window* w, unsigned bank, std::uint32_t counter)
{
    // The failed records are handed on after the lock is released: the
    // in-flight table takes its own lock and reads the window under it.
    std::vector<flush_record> failed;
    bool retired = false;
    {
        std::lock_guard lock(w->lock);
        for (std::int32_t i = w->tail; i != w->done; ++i) {
            flush_record& r = w->records[flush_index(i)];
            auto ahead = static_cast<std::int16_t>(static_cast<std::uint16_t>(counter - r.counter_snapshot));
            if (r.bank == bank && ahead >= 0)
                r.done = 1;
        }
        while (w->tail != w->done && w->records[flush_index(w->tail)].done) {
            const flush_record& r = w->records[flush_index(w->tail)];
            if (r.failed)
                failed.push_back(r);
            retired = true;
            ++w->tail;
        }
    }
    if (!retired || !w->ops)
        return;
    bool in_flight = false;
    for (const flush_record& r : failed)
        if (w->ops->page_failed)
            in_flight = w->ops->page_failed(nd, r) || in_flight;
    if (w->ops->requests_in_flight)
        in_flight = w->ops->requests_in_flight(nd) || in_flight;
    if (in_flight) {
        nd->channel_flags.fetch_or(flag_needs_issue);
        wake(nd, w);
    }
}

bool flush_record_fail(flush_window* w, unsigned bank, std::uint32_t counter, const std::uint32_t map[15])
{
    std::lock_guard lock(w->lock);
    for (std::int32_t i = w->tail; i != w->done; ++i) {
        flush_record& r = w->records[flush_index(i)];
        if (r.bank != bank || static_cast<std::uint16_t>(r.counter_snapshot) != static_cast<std::uint16_t>(counter))
            continue;
        for (int k = 0; k < 15; ++k)
            r.status[k] = r.failed ? (r.status[k] | map[k]) : map[k];
        r.failed = 1;
        return true;
    }
    return false;
}

int flush_wait_empty(nand_dev* nd, flush_window* w)
{
    // A card that stops reporting would hold the wait (and the channel's
    // stop) for ever once the watchdog has stopped with the threads.
    constexpr unsigned limit_ms = 30000;
    for (unsigned waited = 0;; ++waited) {
        if (nd->channel_state.load() == channel_state_failed)
            return -EIO;
        {
            std::lock_guard lock(w->lock);
            if (w->head == w->tail)
                return 0;
        }
        if (waited == limit_ms) {
            ctrl_print(ctrl_error, "%s: pages still unprogrammed after %u ms; not waiting any longer.\n", nd->name,
                       limit_ms);
            return -ETIMEDOUT;
        }
        ctrl_delay_us(1000);
        if (w->ops && w->ops->issue_pass)
            w->ops->issue_pass(nd);
    }
}

std::int32_t flush_current_seq(flush_window* w)
{
    std::lock_guard lock(w->lock);
    return w->seq;
}

bool flush_pending(flush_window* w)
{
    std::lock_guard lock(w->lock);
    return w->head != w->tail;
}

bool flush_passed(flush_window* w, std::int32_t seq)
{
    std::lock_guard lock(w->lock);
    if (w->head == w->tail)
        return true;
    // The oldest record the card has not reported: later sequences wait.
    return w->records[flush_index(w->tail)].seq - seq > 0;
}

unsigned flush_free_records(flush_window* w)
{
    std::lock_guard lock(w->lock);
    return flush_ring_records - 1 - static_cast<unsigned>(w->head - w->tail);
}

}  // namespace qvo::driver

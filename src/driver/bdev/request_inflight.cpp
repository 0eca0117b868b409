#include "driver/bdev/request_inflight.h"

#include <cerrno>

#include "driver/bdev/flush_window.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

bool passed(std::uint16_t credit, std::uint16_t position)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(credit - position)) >= 0;
}

bool holds(std::uint16_t start, std::uint16_t end, std::uint16_t position)
{
    // start < position <= end, all taken from start on.
    auto from_start = static_cast<std::uint16_t>(position - start);
    auto length = static_cast<std::uint16_t>(end - start);
    return from_start != 0 && from_start <= length;
}

void clear_track(request_track& r)
{
    r.req = nullptr;
    r.issued = r.needs_flush = r.mgmt_read = false;
    r.announced = false;
    r.mgmt_done = false;
    r.outstanding[0] = 0;
    r.outstanding[1] = 0;
    r.status = 0;
    for (unsigned q = 0; q < track_queues; ++q)
        r.queue_start[q] = r.queue_end[q] = 0;
    r.pipe_start = r.pipe_end = 0;
    r.cq_start = r.cq_end = 0;
    r.flush_seq = r.flush_first = r.flush_last = 0;
    r.issue_seq = r.issue_time_us = r.complete_time_us = 0;
    for (auto& pad : r.pad_counts)
        pad[0] = pad[1] = 0;
    r.cmd = nand_cmd_request{};
}

}  // namespace

void inflight_reset(inflight_table* t, unsigned max_tag, unsigned slots)
{
    std::lock_guard lock(t->lock);
    t->tracks = std::make_unique<request_track[]>(max_tag + 1);
    t->max_tag = max_tag;
    t->ring.assign(slots ? slots : 1, 0);
    t->producer = t->consumer = 0;
    t->issue_seq = 0;
    t->outstanding = 0;
    for (unsigned q = 0; q < track_queues; ++q) {
        t->queue_producer[q] = 0;
        t->queue_credit[q] = 0;
    }
    t->pipe_producer = 0;
    t->pipe_credit = 0;
    t->avg_passes = t->avg_finished = t->avg_ratio = 0;
    t->last_completion_us = 0;
}

request_track* inflight_track(inflight_table* t, unsigned tag)
{
    if (tag == 0 || tag > t->max_tag || !t->tracks)
        return nullptr;
    return &t->tracks[tag];
}

request_track* inflight_begin(inflight_table* t, unsigned tag, nand_request* req, std::uint32_t cq_position)
{
    request_track* r = inflight_track(t, tag);
    if (!r)
        return nullptr;
    std::lock_guard lock(t->lock);
    clear_track(*r);
    r->req = req;
    for (unsigned q = 0; q < track_queues; ++q)
        r->queue_start[q] = r->queue_end[q] = t->queue_producer[q];
    r->pipe_start = r->pipe_end = t->pipe_producer;
    r->cq_start = r->cq_end = cq_position;
    r->issue_time_us = qvo::kernel::clock_us();
    return r;
}

void inflight_advance(inflight_table* t, request_track* r, unsigned q, std::uint16_t count, bool wait)
{
    std::lock_guard lock(t->lock);
    if (q < track_queues) {
        t->queue_producer[q] = static_cast<std::uint16_t>(t->queue_producer[q] + count);
        if (wait)
            r->queue_end[q] = t->queue_producer[q];
        else
            r->queue_start[q] = r->queue_end[q] = t->queue_producer[q];
    } else {
        t->pipe_producer = static_cast<std::uint16_t>(t->pipe_producer + count);
        if (wait)
            r->pipe_end = t->pipe_producer;
        else
            r->pipe_start = r->pipe_end = t->pipe_producer;
    }
}

int inflight_add(inflight_table* t, unsigned tag)
{
    request_track* r = inflight_track(t, tag);
    if (!r)
        return -EINVAL;
    std::lock_guard lock(t->lock);
    unsigned next = (t->producer + 1) % t->ring.size();
    if (next == t->consumer)
        return -ENOSPC;
    t->ring[t->producer] = static_cast<std::uint16_t>(tag);
    t->producer = next;
    r->issue_seq = ++t->issue_seq;
    r->issued = true;
    t->outstanding.fetch_add(1);
    return 0;
}

void inflight_announced(request_track* r)
{
    r->announced.store(true);
}

unsigned request_ring_find(inflight_table* t, unsigned q, std::uint16_t position)
{
    if (q >= track_queues)
        return 0;
    std::lock_guard lock(t->lock);
    for (unsigned i = t->consumer; i != t->producer; i = (i + 1) % t->ring.size()) {
        unsigned tag = t->ring[i];
        request_track* r = inflight_track(t, tag);
        if (r && r->issued && holds(r->queue_start[q], r->queue_end[q], position))
            return tag;
    }
    return 0;
}

bool inflight_record_complete(inflight_table* t, unsigned tag, int which, int status)
{
    request_track* r = inflight_track(t, tag);
    if (!r || !r->issued || (which != 0 && which != 1))
        return false;
    if (status != 0) {
        int none = 0;
        r->status.compare_exchange_strong(none, status);
    }
    int left = r->outstanding[which].fetch_sub(1) - 1;
    return left <= 0 && r->outstanding[1 - which].load() <= 0;
}

bool inflight_finished(inflight_table* t, flush_window* w, const request_track& r)
{
    if (!r.announced.load())
        return false;
    if (r.outstanding[0].load() > 0 || r.outstanding[1].load() > 0)
        return false;
    for (unsigned q = 0; q < track_queues; ++q)
        if (r.queue_start[q] != r.queue_end[q] && !passed(t->queue_credit[q].load(), r.queue_end[q]))
            return false;
    if (r.pipe_start != r.pipe_end && !passed(t->pipe_credit.load(), r.pipe_end))
        return false;
    if (r.needs_flush && w && !flush_passed(w, r.flush_seq))
        return false;
    if (r.mgmt_read && !r.mgmt_done.load())
        return false;
    return true;
}

std::vector<unsigned> request_in_order_collect(inflight_table* t, flush_window* w)
{
    std::vector<unsigned> taken;
    std::lock_guard lock(t->lock);
    while (t->consumer != t->producer) {
        unsigned tag = t->ring[t->consumer];
        request_track* r = inflight_track(t, tag);
        if (r && !inflight_finished(t, w, *r))
            break;
        t->ring[t->consumer] = 0;
        t->consumer = (t->consumer + 1) % t->ring.size();
        if (r) {
            r->issued = false;
            if (r->complete_time_us == 0)
                r->complete_time_us = qvo::kernel::clock_us();
            t->outstanding.fetch_sub(1);
            taken.push_back(tag);
        }
    }
    return taken;
}

void inflight_note_pass(inflight_table* t, unsigned n)
{
    std::lock_guard lock(t->lock);
    t->avg_passes = (t->avg_passes * 7 + 256) / 8;
    t->avg_finished = (t->avg_finished * 7 + n * 256) / 8;
    t->avg_ratio = t->avg_passes ? (t->avg_finished + 128) / t->avg_passes : 0;
    if (n)
        t->last_completion_us = qvo::kernel::clock_us();
}

unsigned inflight_average_finished(inflight_table* t)
{
    std::lock_guard lock(t->lock);
    return t->avg_ratio;
}

unsigned inflight_count(inflight_table* t)
{
    std::lock_guard lock(t->lock);
    return static_cast<unsigned>((t->producer + t->ring.size() - t->consumer) % t->ring.size());
}

}  // namespace qvo::driver

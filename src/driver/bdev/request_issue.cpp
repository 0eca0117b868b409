#include "driver/bdev/request_issue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "driver/bdev/append_point.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_issue_ops.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request.h"
#include "driver/bdev/queue_credit.h"
#include "driver/bdev/read_retry.h"
#include "driver/ctrl/channel_thread_state.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_cmd.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t doorbell_entry = nand_window_base + ncr_doorbell;
constexpr std::uint32_t tag_word_entry = nand_window_base + ncr_tag_word;
constexpr unsigned ring_entries = hw_cmd_queue_capacity;

// Room the issue loop keeps free on the command queue for one request.
constexpr unsigned room_entries = 0x8000 / 8;

bool failed(nand_dev* nd) { return nd->channel_state.load() == channel_state_failed; }

void set_failed(nand_request* req, int status)
{
    if (req->status == 0)
        req->status = status;
    req->flags |= NAND_REQ_FAILED;
}

// Entries the controller has not run yet: the card runs every announced
// entry before the doorbell write returns, so only unannounced ones count.
unsigned used_entries(nand_dev* nd, nand_issue* is)
{
    return (nd->command_producer + ring_entries - is->published) % ring_entries;
}

// Counts the tagged commands among the request's entries: each is answered
// by a short completion.
void count_tagged(nand_dev* nd, request_track* t)
{
    auto* slots = static_cast<const std::uint32_t*>(nd->command_queue);
    if (!slots)
        return;
    int tagged = 0;
    for (unsigned i = t->cq_start; i != nd->command_producer; i = (i + 1) % ring_entries)
        if (slots[2 * i + 1] == tag_word_entry)
            ++tagged;
    t->outstanding[0] = tagged;
}

// An erase is finished once every bank it used has reported a command count
// at or past the erase's own doorbells (the bank counts of the command
// queue, which the card counts alike).
void wait_for_banks(nand_dev* nd, request_track* t, const std::uint32_t before[track_queues])
{
    for (unsigned b = 0; b < track_queues && b < nand_cmd_max_banks; ++b) {
        std::uint32_t after = nd->cmd.queue.issue_count[b];
        if (after == before[b])
            continue;
        t->queue_start[b] = static_cast<std::uint16_t>(before[b]);
        t->queue_end[b] = static_cast<std::uint16_t>(after);
    }
}

void bank_credits_update(nand_dev* nd, nand_issue* is)
{
    for (unsigned b = 0; b < track_queues; ++b)
        is->inflight.queue_credit[b] = static_cast<std::uint16_t>(nd->config.bank_done[b].load());
}

// A request asks for the window to be flushed always, or unless the card
// itself flushes open pages when power is cut.
bool flush_asked(nand_dev* nd, const nand_request* req)
{
    if (req->flags & NAND_REQ_FLUSH_ALWAYS)
        return true;
    return (req->flags & NAND_REQ_FLUSH_UNLESS_POWERCUT) && !nd->config.powercut_enabled;
}

void post_issue(nand_dev* nd, nand_issue* is, nand_request* req, request_track* t)
{
    if (flush_asked(nd, req) && (req->flags & NAND_REQ_FLUSH_WAIT)) {
        t->needs_flush = true;
        t->flush_seq = flush_current_seq(&is->flush);
        req->issue.flush_seq = static_cast<std::uint32_t>(t->flush_seq);
        if (flush_pending(&is->flush))
            flush_request(nd, &is->flush);
    } else {
        req->flags &= ~NAND_REQ_FLUSH_WAIT;
    }
    if (req->flags & NAND_REQ_FAILED)
        req->flags &= ~NAND_REQ_ISSUED;
    req->flags |= NAND_REQ_IN_FLIGHT;
    if (nand_queue_set* s = nand_queues_of(nd))
        s->in_flight.fetch_add(1);
    if (inflight_add(&is->inflight, req->tag) != 0)
        set_failed(req, -EIO);  // the table cannot hold it; nothing waits for it
    req->issue.issue_seq = t->issue_seq;
    req->issue.issue_time_us = t->issue_time_us;
    req->issue.producer_index = nd->command_producer;
    // The ring holds it from before the doorbell, so that records the
    // controller posts while running it are counted; it may finish only
    // after the doorbell, when the controller has its entries.
    ctrl_update_queue_credit(nd, is);
    inflight_announced(t);
    nd->channel_flags.fetch_or(chan_needs_completion);
}

// Takes every request off the fail queue.
void drain_fail_queue(nand_dev* nd, std::vector<nand_request*>* out)
{
    nand_queue_set* s = nand_queues_of(nd);
    if (!s)
        return;
    s->queue_lock.acquire();
    nand_queue_take_all(s->q[nq_fail], out);
    s->queue_lock.release();
}

void complete_chain(nand_dev* nd, nand_issue* is, nand_request* head)
{
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    nand_request* req = head;
    do {
        bytes += nand_request_length(req);
        ++count;
        req = nand_request_chain_next(req);
    } while (req != head);
    std::uint64_t latency = qvo::kernel::clock_us() - head->submit_time;
    if (is) {
        std::lock_guard lock(is->retire_lock);
        nand_op_stats& st = is->op_stats[static_cast<unsigned>(head->op) % 12];
        ++st.completed;
        st.bytes += bytes;
        st.latency_us += latency;
    }
    nand_stats_completed(is ? &is->stats : nullptr, head, bytes, count);
    // Read before the callback: a chain kept by its owner (NAND_REQ_SYNC
    // without a waiter) may be freed or submitted again by the callback.
    const bool sync = (head->flags & NAND_REQ_SYNC) != 0;
    veltra_ioctx* waiter = (head->flags & NAND_REQ_SYNC_DONE) ? head->ioctx : nullptr;
    if (head->callback)
        head->callback(head, bytes, count, head->callback_ctx);
    if (waiter)
        nand_request_mark_done(waiter);
    if (!sync)
        nand_request_chain_free(head);
    (void)nd;
}

}  // namespace

int requests_pending(nand_dev* nd)
{
    int pending = 0;
    if (nand_issue* is = nand_issue_find(nd))
        pending += static_cast<int>(inflight_count(&is->inflight));
    if (nand_queue_set* s = nand_queues_of(nd))
        pending += s->queued.load() + s->q[nq_fail].count + s->q[nq_flush].count + s->q[nq_read_retry].count;
    return pending;
}

void request_issue_one(nand_dev* nd, nand_request* req)
{
    nand_issue* is = nand_issue_of(nd);
    if (!is) {
        set_failed(req, -ENOMEM);
        nand_request_retire(nd, req, false);
        return;
    }
    std::lock_guard lock(nd->command_lock);
    request_track* t = inflight_begin(&is->inflight, req->tag, req, nd->command_producer);
    if (!t) {
        set_failed(req, -EIO);
        request_fail_to_retire(nd, req);
        return;
    }
    t->cmd.flags = req->flags;
    // A read retried with parity rebuilds its substituted pads (the
    // substitution flag is the encoders' rebuild bit).
    std::copy(std::begin(req->issue.subst_pad), std::end(req->issue.subst_pad), std::begin(t->cmd.skipped_pad));
    t->cmd.tag = static_cast<std::uint16_t>(req->tag & 0x7FFF);
    t->cmd.hw_queue = req->issue.target;
    issue_context ctx;
    ctx.issue = is;
    ctx.track = t;
    ctx.stream.nd = nd;
    ctx.stream.tagged = nd->cmd.queue.multi_queue != 0;
    ctx.stream.tag_word = static_cast<std::uint32_t>(req->issue.target) << 24 | req->tag;
    t->flush_first = flush_current_seq(&is->flush);
    std::uint32_t banks_before[track_queues];
    for (unsigned b = 0; b < track_queues; ++b)
        banks_before[b] = nd->cmd.queue.issue_count[b];
    nand_issue_request(nd, req, &ctx);
    t->flush_last = flush_current_seq(&is->flush);
    t->cq_end = nd->command_producer;
    count_tagged(nd, t);
    if (req->op == NAND_OP_ERASE || req->op == NAND_OP_BINARY_COMMAND)
        wait_for_banks(nd, t, banks_before);
    post_issue(nd, is, req, t);
}

int request_issue_loop(nand_dev* nd)
{
    nand_issue* is = nand_issue_of(nd);
    if (!is)
        return 0;
    int issued = 0;
    while (!failed(nd)) {
        if (used_entries(nd, is) + room_entries >= ring_entries) {
            std::lock_guard lock(is->retry_lock);
            nd->channel_flags.fetch_or(chan_needs_issue);
            is->retry = true;
            break;
        }
        int blocked = 0;
        nand_request* req = nand_request_schedule(nd, &blocked);
        if (!req) {
            if (blocked) {
                std::lock_guard lock(is->retry_lock);
                is->retry = true;
            }
            break;
        }
        if (request_write_hazard(nd, req))
            continue;
        request_issue_one(nd, req);
        ++issued;
    }
    return issued;
}

bool request_fail_to_retire(nand_dev* nd, nand_request* req)
{
    nand_issue* is = nand_issue_of(nd);
    if (!is)
        return false;
    std::lock_guard lock(is->retire_lock);
    bool now = !(req->flags & NAND_REQ_FAILED);
    set_failed(req, -EIO);
    is->bad_state.push_back(req);
    return now;
}

void nand_request_retire(nand_dev* nd, nand_request* req, bool count)
{
    // Without its issue record (no memory for it) a request still finishes:
    // it was never issued, and only the statistics are skipped.
    nand_issue* is = nand_issue_of(nd);
    if (req->flags & NAND_REQ_IN_FLIGHT) {
        req->flags &= ~NAND_REQ_IN_FLIGHT;
        if (nand_queue_set* s = nand_queues_of(nd))
            s->in_flight.fetch_sub(1);
    }
    if (request_track* t = is ? inflight_track(&is->inflight, req->tag) : nullptr; t && t->req == req) {
        if (int status = t->status.load(); status != 0)
            set_failed(req, status);
        t->req = nullptr;
    }
    // An uncorrectable read may go back to the card (or wait for its
    // location's retry entry) instead of finishing now.
    if (req->op == NAND_OP_READ && read_retry_decide(nd, req) == 0)
        return;
    if (req->op == NAND_OP_ERASE && req->status == 0)
        leb_erase_completed(nd, req->params.erase.erase_block);
    ap_request_release(req);
    if (req->op == NAND_OP_READ && req->params.read.result)
        *req->params.read.result = static_cast<std::uint64_t>(static_cast<std::int64_t>(req->status));
    nand_request* head = req->chain_head ? req->chain_head : req;
    if (req->status != 0 && head->chain_error == 0)
        head->chain_error = req->status;
    if (head != req && head->status == 0 && req->status != 0)
        head->status = req->status;
    if (count && is) {
        std::lock_guard lock(is->retire_lock);
        ++is->op_stats[static_cast<unsigned>(req->op) % 12].completed;
    }
    // Members of one chain may finish on different threads.
    if (std::atomic_ref<std::int32_t>(head->issue.outstanding).fetch_sub(1) <= 1)
        complete_chain(nd, is, head);
}

void request_list_finish(nand_dev* nd, std::vector<nand_request*>* list)
{
    if (nand_issue* is = nand_issue_find(nd)) {
        std::lock_guard lock(is->retry_lock);
        if (is->retry) {
            is->retry = false;
            nd->channel_flags.fetch_or(chan_needs_issue);
        }
    }
    for (nand_request* req : *list)
        nand_request_retire(nd, req, false);
    nd->threads.last_completion_us.store(qvo::kernel::clock_us());
}

bool request_complete_pass(nand_dev* nd)
{
    nand_issue* is = nand_issue_find(nd);
    std::vector<nand_request*> list;
    if (is) {
        bank_credits_update(nd, is);
        std::vector<unsigned> tags = request_in_order_collect(&is->inflight, &is->flush);
        inflight_note_pass(&is->inflight, static_cast<unsigned>(tags.size()));
        for (unsigned tag : tags)
            if (request_track* t = inflight_track(&is->inflight, tag); t && t->req)
                list.push_back(t->req);
        std::lock_guard lock(is->retire_lock);
        list.insert(list.end(), is->bad_state.begin(), is->bad_state.end());
        is->bad_state.clear();
    }
    drain_fail_queue(nd, &list);
    if (list.empty())
        return false;
    request_list_finish(nd, &list);
    return true;
}

int nand_hw_request_complete(nand_request* req)
{
    nand_dev* nd = req->dev;
    nand_issue* is = nand_issue_of(nd);
    if (is)
        if (request_track* t = inflight_track(&is->inflight, req->tag); t && t->complete_time_us == 0)
            t->complete_time_us = qvo::kernel::clock_us();
    int result = req->status;
    if (result != 0)
        nand_request_dump_chain(req->chain_head ? req->chain_head : req);
    nand_request_retire(nd, req, true);
    channel_service_pass(nd, false);
    return result;
}

void request_write_close(nand_dev* nd)
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return;
    std::lock_guard lock(nd->command_lock);
    nand_issue_pad_open_page(nd, is);
    flush_complete_closed(nd, &is->flush);
    ctrl_update_queue_credit(nd, is);
}

void request_flush_progress(nand_dev* nd)
{
    nand_issue* is = nand_issue_find(nd);
    if (!is)
        return;
    std::lock_guard lock(nd->command_lock);
    flush_complete_closed(nd, &is->flush);
    ctrl_update_queue_credit(nd, is);
}

}  // namespace qvo::driver

// What the channel threads and the channel bring-up call of the pipeline:
// the members of the pipeline operations (ctrl/pipeline_ops.h) that the
// issue path and the erase-block tables answer, and the answers themselves
// that need more than one call.
#include "driver/bdev/request_work.h"

#include "driver/bdev/flush_window.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request.h"
#include "driver/bdev/request_issue.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/ctrl_bringup.h"

namespace qvo::driver {

namespace {

bool oldest_request(nand_dev* nd, watchdog_request* out) {
    nand_issue* is = nand_issue_find(nd);
    if (!is) return false;
    inflight_table* t = &is->inflight;
    std::lock_guard lock(t->lock);
    if (t->consumer == t->producer) return false;
    request_track* track = inflight_track(t, t->ring[t->consumer]);
    if (!track) return false;
    out->request = track->req;
    out->issue_us = track->issue_time_us;
    return true;
}

void request_dump(nand_dev*, nand_request* req, const char* prefix) {
    if (req) nand_request_dump(req, prefix, true, false);
}

bool oldest_flush(nand_dev* nd, bool locked, watchdog_flush* out) {
    nand_issue* is = nand_issue_find(nd);
    if (!is) return false;
    flush_window* w = &is->flush;
    std::unique_lock lock(w->lock, std::defer_lock);
    if (locked) lock.lock();
    if (w->head == w->tail) return false;
    const flush_record& r = w->records[flush_index(w->tail)];
    out->position[0] = r.block;
    out->position[1] = r.page;
    out->position[2] = r.page_copy;
    out->bank = r.bank;
    out->tag = 0;
    out->sequence = static_cast<std::uint32_t>(r.seq);
    // A record is issued when its page opens; the close time is the best
    // the window keeps of that, and an open page has not been waited on.
    out->issue_us = r.close_time;
    out->consumer = static_cast<std::uint32_t>(w->tail);
    out->producer = static_cast<std::uint32_t>(w->head);
    return r.close_time != 0;
}

void gather_outstanding(nand_dev* nd, std::vector<nand_request*>* out) {
    if (nand_issue* is = nand_issue_find(nd)) {
        inflight_table* t = &is->inflight;
        std::lock_guard lock(t->lock);
        while (t->consumer != t->producer) {
            request_track* track = inflight_track(t, t->ring[t->consumer]);
            t->ring[t->consumer] = 0;
            t->consumer = (t->consumer + 1) % t->ring.size();
            if (!track) continue;
            track->issued = false;
            t->outstanding.fetch_sub(1);
            if (track->req) out->push_back(track->req);
        }
    }
    if (nand_queue_set* s = nand_queues_of(nd)) {
        for (unsigned q = 0; q < nq_count; ++q) {
            if (q == nq_fail) continue;  // finished by the next completion pass
            kqvo_spinlock* lock = s->q[q].lock ? s->q[q].lock : &s->queue_lock;
            lock->acquire();
            std::size_t before = out->size();
            nand_queue_take_all(s->q[q], out);
            // Only the issue queues count toward the queued requests.
            if (q != nq_hold && q != nq_flush && q != nq_read_retry)
                s->queued.fetch_sub(static_cast<std::int32_t>(out->size() - before));
            lock->release();
        }
    }
}

void list_finish(nand_dev* nd, std::vector<nand_request*>* list) {
    request_list_finish(nd, list);
}

void write_close(nand_dev* nd) {
    request_write_close(nd);
}

int program_page(nand_dev* nd, std::uint32_t block, std::uint32_t page, const void* buffer) {
    nand_bdev* b = nand_bdev_of(nd);
    std::uint32_t length = b && b->geo.page_size ? b->geo.page_size : nd->page_size;
    if (nd->page_size && nd->page_size < length)
        length = nd->page_size;  // never past the caller's buffer
    return nand_program_page(nd, static_cast<std::uint16_t>(block),
                             static_cast<std::uint16_t>(page), buffer, length, false);
}

// The erase-block tables: the retirement byte is `reserved` (a map copy or
// a removed block when nonzero), the erase state `media_state`, the last
// programmed page `last_index`.
std::int64_t leb_mapped_last(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return -1;
    for (std::uint32_t i = b->leb_count; i-- > 0;)
        if (b->lebs[i].reserved == 0) return i;
    return -1;
}

std::uint8_t leb_erase_state(nand_dev* nd, std::uint32_t block) {
    leb_state* l = leb_get(nd, block);
    return l ? static_cast<std::uint8_t>(l->media_state) : 0;
}

void leb_prime_done(nand_dev* nd, std::uint32_t block, std::uint8_t erase_state) {
    if (leb_state* l = leb_get(nd, block)) {
        l->last_index = leb_none;
        l->media_state = static_cast<std::int8_t>(erase_state);
    }
}

std::uint32_t leb_bank_page_bytes(nand_dev* nd, std::uint32_t block, std::uint32_t bank) {
    leb_state* l = leb_get(nd, block);
    return l && bank < leb_max_banks ? l->bank_layouts[bank].raw_bytes : 0;
}

std::uint32_t page_bytes(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->geo.page_size : 0;
}

std::uint32_t erases_completed(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->erases_completed.load() : 0;
}

// The issue queues count what waits in them; without them the channel's
// own count stands.
std::int32_t queued_requests(nand_dev* nd) {
    nand_queue_set* s = nand_queues_of(nd);
    return s ? s->queued.load() : static_cast<std::int32_t>(nd->threads.pending_requests.load());
}

void poll_counted(nand_dev* nd) {
    if (nand_issue* is = nand_issue_find(nd)) is->stats.polls.fetch_add(1);
}

// The channel worker saw the channel's state change: the log on the media
// hears of it.
void state_changed(nand_dev* nd, int state) {
    nand_bdev* b = nand_bdev_of(nd);
    if (b && b->hooks.hw_failure) b->hooks.hw_failure(b->hooks.ctx, state);
}

void no_selection(nand_dev*) {}

}  // namespace

int request_submit_close(nand_dev* nd) {
    std::lock_guard lock(nd->threads.submit_lock);
    request_write_close(nd);
    return 0;
}

int request_flush_wait(nand_dev* nd) {
    nand_issue* is = nand_issue_find(nd);
    return is ? flush_wait_empty(nd, &is->flush) : 0;
}

channel_work pipeline_channel_work() {
    return channel_work{
        .complete_pass = request_complete_pass,
        .pending_count = queued_requests,
        .issue_loop = request_issue_loop,
        .write_close = write_close,
        .flush_progress = request_flush_progress,
        .oldest_request = oldest_request,
        .request_dump = request_dump,
        .oldest_flush = oldest_flush,
        .gather_outstanding = gather_outstanding,
        .fail_to_retire = request_fail_to_retire,
        .list_finish = list_finish,
        .state_changed = state_changed,
        .selection_work = no_selection,
        .mapped_block_last = leb_mapped_last,
        .block_erase_state = leb_erase_state,
        .block_prime_done = leb_prime_done,
        .bank_page_count = leb_bank_page_bytes,
        .program_page = program_page,
        .page_bytes = page_bytes,
        .erases_completed = erases_completed,
        .poll_counted = poll_counted,
        .record_short = request_record_short,
        .record_detailed = request_record_detailed,
        .record_programmed = request_record_programmed,
        .record_program_failed = request_record_program_failed,
        .record_bank_done = request_record_bank_done,
        .record_uncorrectable = request_record_uncorrectable,
        .record_mismatch = request_record_mismatch,
        .record_pads_failed = request_record_pads_failed,
    };
}

}  // namespace qvo::driver

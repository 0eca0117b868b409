// Requests in flight on a channel and their in-order completion.
//
// Every request issued to the controller gets a track record, found by the
// request's tag (the number the controller carries back in its completion
// records), and a slot in the in-flight ring, in issue order. The
// controller completes the commands of a request piece by piece and in its
// own order; a request is finished only when
//   - every completion record it waits for has arrived (short completions
//     count down the first counter, detailed completions the second);
//   - every hardware queue it used reports a credit position at or past the
//     request's end position on that queue, and so does the pipeline;
//   - the flush it depends on, when it needs one, has been retired;
//   - a management read has its done byte set;
//   - its entries were announced to the controller. A request that waits
//     for no record at all (an append, a zero fill) would otherwise look
//     finished while it sits in the ring before its doorbell, and its
//     buffers would go back to their owner before the controller moved the
//     data.
// Finished requests leave the ring strictly oldest first, so a later
// request never finishes before an earlier one.
//
// Positions and credits are 16-bit wrap-around counters: a position p is
// passed by credit c when (int16_t)(c - p) >= 0.
//
// Thread safety: `lock` guards the ring and the track records' issue
// fields; the completion counters are atomics the ring drain changes
// without the lock. One issuer at a time (the submit lock) adds requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/ctrl/nand_cmd.h"

namespace qvo::driver {

struct nand_dev;
struct nand_request;
struct flush_window;

inline constexpr unsigned track_queues = 8;

struct request_track {
    nand_request* req = nullptr;
    bool issued = false;
    std::atomic<bool> announced{false};  // the doorbell covering its entries was written
    bool needs_flush = false;       // completes only after its flush
    bool mgmt_read = false;         // a management read: waits for `mgmt_done`
    std::atomic<bool> mgmt_done{false};
    std::atomic<int> outstanding[2] = {};  // short and detailed completions awaited
    std::atomic<int> status{0};     // first error reported by the controller
    std::uint16_t queue_start[track_queues] = {};
    std::uint16_t queue_end[track_queues] = {};
    std::uint16_t pipe_start = 0, pipe_end = 0;
    std::uint32_t cq_start = 0, cq_end = 0;  // command-queue positions of its entries
    std::int32_t flush_seq = 0;     // the flush it waits for
    std::int32_t flush_first = 0;   // flush sequences its data went into: (first, last]
    std::int32_t flush_last = 0;
    std::uint64_t issue_seq = 0;
    std::uint64_t issue_time_us = 0;
    std::uint64_t complete_time_us = 0;
    std::uint32_t pad_counts[32][2] = {};  // detailed completion counts per pad (sum, first), saturating
    nand_cmd_request cmd;           // what the command encoders keep of the request
};

struct inflight_table {
    std::mutex lock;
    std::unique_ptr<request_track[]> tracks;  // by tag; slot 0 unused
    unsigned max_tag = 0;
    std::vector<std::uint16_t> ring;     // tags in issue order; 0 empty
    unsigned producer = 0;               // next free slot
    unsigned consumer = 0;               // oldest request
    std::uint64_t issue_seq = 0;
    std::atomic<std::uint64_t> outstanding{0};
    // Positions the issue path has reached on each queue and the pipeline
    // (guarded by the submit lock), and the credit positions the controller
    // reported (ring drain).
    std::uint16_t queue_producer[track_queues] = {};
    std::uint16_t pipe_producer = 0;
    std::atomic<std::uint16_t> queue_credit[track_queues] = {};
    std::atomic<std::uint16_t> pipe_credit{0};
    // Completion averages (x 256) and the last completion time.
    std::uint32_t avg_passes = 0, avg_finished = 0, avg_ratio = 0;
    std::uint64_t last_completion_us = 0;
};

// Sizes the table for tags 1..max_tag and an in-flight ring of `slots`.
void inflight_reset(inflight_table* t, unsigned max_tag, unsigned slots);

// The track record of `tag`; null when the tag is outside the table.
request_track* inflight_track(inflight_table* t, unsigned tag);

// Starts a track at issue: clears it, records the request, the positions
// (start = end) and the issue time. REQUIRES: the tag is not in flight.
request_track* inflight_begin(inflight_table* t, unsigned tag, nand_request* req, std::uint32_t cq_position);

// The issue path used `count` more units of queue `q` (or, for q =
// track_queues, of the pipeline) for the request of `track`; with `wait`
// the request is finished only once the controller's credit of that queue
// has passed them.
void inflight_advance(inflight_table* t, request_track* track, unsigned q, std::uint16_t count, bool wait = true);

// Puts an issued request into the ring, gives it the next issue sequence
// number and counts it outstanding: 0, or -28 when the ring is full.
int inflight_add(inflight_table* t, unsigned tag);

// The request of `track` was announced to the controller (the doorbell
// covering its entries written): from now on it may finish. REQUIRES: it
// was added.
void inflight_announced(request_track* track);

// The first issued request from the oldest whose positions on queue `q`
// hold `position` (start < position <= end, wrap-around); 0 when none.
unsigned request_ring_find(inflight_table* t, unsigned q, std::uint16_t position);

// A short (which = 0) or detailed (which = 1) completion record for `tag`:
// counts it down. True when the request has now heard everything it waits
// for; false too when the tag names no request in flight (dropped).
bool inflight_record_complete(inflight_table* t, unsigned tag, int which, int status);

// Whether the oldest-first walk may take the request of `track` now.
bool inflight_finished(inflight_table* t, flush_window* w, const request_track& track);

// Moves finished requests off the ring, oldest first, stopping at the first
// that is not finished. Returns the tags taken, in order.
std::vector<unsigned> request_in_order_collect(inflight_table* t, flush_window* w);

// Updates the completion averages after a collection of `n` requests.
void inflight_note_pass(inflight_table* t, unsigned n);

// The smoothed number of requests finished per completion pass, rounded.
unsigned inflight_average_finished(inflight_table* t);

// Requests in the ring (issued, not yet collected).
unsigned inflight_count(inflight_table* t);

}  // namespace qvo::driver

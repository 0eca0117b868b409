// The issue queues of a card and the choice of the next request to issue.
//
// Prepared chains wait here until the channel worker moves them to the
// hardware. Ordered chains (writes) stay contiguous on their queue and keep
// a sequence number, so host and groomer writes merge in submission order;
// reads are queued and issued one request at a time. The worker takes high
// priority work first, then alternates between host and groomer work (the
// log's pacing value says which is behind) and between reads and writes
// (streaks of more than 50 switch the favour), bounded by the free slots of
// the flush ring and by a throttle that holds groomer work back while the
// card is busy.
//
// Thread safety: the queue lock guards the five issue queues, the hold and
// fail queues and the scheduling bytes; the flush queue has the flush lock,
// the read-retry queue its own lock. The queued and in-flight counts and the
// device flag bits are atomic. The throttle lock guards the throttle state.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "driver/bdev/nand_request.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

enum nand_queue_index : unsigned {
    nq_high_priority = 0,
    nq_ordered,
    nq_groomer_ordered,
    nq_read,
    nq_groomer_read,
    nq_flush,
    nq_read_retry,
    nq_hold,
    nq_fail,
    nq_count
};

struct nand_queue {
    kqvo_spinlock* lock;
    const char* name;        // "High Priority Q" ... "Fail Q"
    const char* short_name;  // statistics label, none for the first and the last
    std::int32_t count;
    nand_link list;          // through the request's queue_link
};

// Device flag bits the queues raise (in the NAND device's channel flags).
inline constexpr std::uint32_t nq_flag_needs_issue = 0x40000;
inline constexpr std::uint32_t nq_flag_needs_completion = 0x200000;

struct nand_queue_set {
    nand_queue q[nq_count];
    kqvo_spinlock queue_lock;
    kqvo_spinlock flush_lock;
    kqvo_spinlock retry_lock;
    kqvo_spinlock throttle_lock;

    std::uint64_t ordered_seq = 0;          // under queue_lock
    std::atomic<std::int32_t> queued{0};
    std::atomic<std::int32_t> in_flight{0};
    std::atomic<std::int32_t> hold_count{0};
    std::uint8_t throttled = 0;             // under throttle_lock
    std::uint8_t ordered_hold = 0;          // under queue_lock
    std::uint8_t favour_ordered = 0;
    std::uint32_t read_streak = 0, ordered_streak = 0;
    std::uint32_t throttle_counter = 0;
    std::uint32_t inflight_bytes[2] = {};   // read by the throttle; nothing advances them

    // Hooks of the upper layers; none installed means neutral answers.
    void* upper = nullptr;
    // Pacing value: its magnitude the imbalance, positive when groomer work is behind.
    std::int64_t (*pacing)(void* upper) = nullptr;
    void (*issue_notify)(void* upper, nand_request* req, bool other_waiting) = nullptr;
    // Places a chain on its append point's list (the issue path's streams);
    // called under the queue lock for a head whose `issue.queued_ap` is set.
    void (*ap_enqueue)(nand_dev* nd, nand_request* head) = nullptr;
    // Free slots of the flush ring; none installed: an empty ring (127).
    std::uint32_t (*flush_free)(nand_dev* nd) = nullptr;
};

// Sets up the nine queues, empty. 0, or -12 without memory.
int nand_queues_init(nand_dev* nd);
void nand_queues_fini(nand_dev* nd);
nand_queue_set* nand_queues_of(nand_dev* nd);

// Places a chain; returns the queued-requests count before the addition.
// REQUIRES: the queue lock held.
std::int32_t nand_request_enqueue(nand_dev* nd, nand_request* head, bool whole_chain);
// The next request to issue, taken off its queue, or none; `blocked` is set
// to 1 when requests waited, none was taken and the throttle was off.
nand_request* nand_request_schedule(nand_dev* nd, int* blocked);
// Takes every request off one queue, in queue order, appending them to
// `out`; the queue's own count drops with them (the set's queued count is
// the caller's). REQUIRES: the queue's lock held.
void nand_queue_take_all(nand_queue& q, std::vector<nand_request*>* out);
// Links a request at the queue's tail or head; counts and flags are the
// caller's (an ordered chain counts once). REQUIRES: the queue's lock held.
void nand_queue_link_tail(nand_queue* q, nand_request* req);
void nand_queue_link_head(nand_queue* q, nand_request* req);

}  // namespace qvo::driver

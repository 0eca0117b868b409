// Erase-block processing queues: the groom and scan queues of a log and the
// per-block processing state that guards them. A block is on at most one
// queue; the groom thread, the groom selector and the scanner act on blocks
// only through these operations.
//
// Processing states (`log_eb::proc`; 0, a block never queued, reads as
// NORMAL): NORMAL -> PENDING_*_SCAN -> SCAN -> NORMAL for scans;
// NORMAL/PENDING_*_SCAN/SCAN -> PENDING_NORMAL_GROOM, or any of them ->
// PENDING_URGENT_GROOM -> GROOM -> NORMAL (released), PENDING_NORMAL_GROOM
// (preempted), DATA_INTEGRITY_FAIL (unreadable) or, through the erase,
// NORMAL again in the erased pool.
//
// Thread safety: queues change under the control record's proc_lock; a
// block's state under its own state lock, taken inside proc_lock where both
// are needed. Waking the selector happens after proc_lock is released.
#pragma once

#include <cstdint>

#include "driver/ftl/groom_control.h"

namespace qvo::driver {

enum leb_proc_state : std::int32_t {
    QVO_LEB_PROC_NORMAL = 1,
    QVO_LEB_PROC_PENDING_NORMAL_SCAN = 2,
    QVO_LEB_PROC_PENDING_URGENT_SCAN = 3,
    QVO_LEB_PROC_SCAN = 4,
    QVO_LEB_PROC_PENDING_NORMAL_GROOM = 5,
    QVO_LEB_PROC_PENDING_URGENT_GROOM = 6,
    QVO_LEB_PROC_GROOM = 7,
    QVO_LEB_PROC_DATA_INTEGRITY_FAIL = 8,
    QVO_LEB_PROC_BRICK = 9,
};
inline constexpr std::int32_t groom_class_urgent = 3;

std::int32_t eb_proc_get(qvo_log* log, std::uint16_t block);
// Moves the block to `to` when its state is in `from_mask` (1 << state; a
// mask of 0: whenever it differs). 1 when changed or already `to` under an
// allowed state, else 0.
int eb_proc_transition(qvo_log* log, std::uint16_t block, std::int32_t to, std::uint32_t from_mask);
inline constexpr std::uint32_t proc_bit(leb_proc_state s) {
    return 1u << s;
}

// Urgent groom of a block: 0, -9 (outside the log), -28 (beyond the device
// or a reserved block) or -22 (a state that cannot be groomed). While the
// log is not running only the block's groom-requested flag is set.
int eb_request_urgent_groom(qvo_log* log, std::uint16_t block);
// Scan of a block: 0, -9, -16 (already queued or groomed), -22 (log not
// running: the scan-requested flag is set) or -28.
int eb_request_scan(qvo_log* log, std::uint16_t block, bool urgent);
// The next block to scan (now SCAN), or 0xFFFF; and its return to NORMAL.
std::uint16_t eb_scan_next(qvo_log* log);
void eb_scan_done(qvo_log* log, std::uint16_t block);
// Queues the block for a normal groom with `groom_class`, ordered by valid
// packets (most first): 0, or -1 when its state cannot be groomed.
int eb_queue_groom(qvo_log* log, std::uint16_t block, std::int32_t groom_class);
// The next block to groom (urgent queue first; now GROOM), or 0xFFFF.
std::uint16_t eb_groom_next(groom_control* gc, bool* urgent);
// A preempted block goes back to the head of the normal queue.
void eb_groom_requeue(groom_control* gc, std::uint16_t block);
// A block whose valid data could not be read: DATA_INTEGRITY_FAIL, counted
// against the device (reduced writes from the fifth, device failure at the
// ninth).
void eb_groom_read_failed(qvo_log* log, std::uint16_t block);
// Both groom queues empty.
bool gc_groom_queues_empty(groom_control* gc);
bool gc_urgent_queue_empty(groom_control* gc);

}  // namespace qvo::driver

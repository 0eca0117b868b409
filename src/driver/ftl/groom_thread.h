// The groom thread of a log: takes erase blocks from the groom queues,
// drives the executor (groom_exec.h) until every valid packet of the block
// has been copied to the append point, retries a block that still holds
// valid packets, and hands an emptied block to the erase (erase_leb.h).
//
// Thread states (the `state` information node): INIT, BUSY, WAITING,
// SHUTTING_DOWN, STOPPED.
//
// Thread safety: the thread is the only caller of groom_step; the executor
// fields are under its lock, which completions take.
#pragma once

#include <cstdint>

#include "driver/ftl/groom_control.h"

namespace qvo::driver {

struct groom_exec;

enum groom_thread_state : std::int32_t {
    QVO_GRM_INIT = 1,
    QVO_GRM_BUSY = 2,
    QVO_GRM_WAITING = 3,
    QVO_GRM_SHUTTING_DOWN = 4,
    QVO_GRM_STOPPED = 5,
};
// "QVO_GRM_INIT" ... "QVO_GRM_STOPPED", or "INVALID".
const char* groom_thread_state_name(std::int32_t state);

// Sets up the executor and starts the thread "<device>-groom-0": 0, -16
// (one is registered) or -12.
int groom_threads_start(qvo_log* log);
// Asks the thread to stop, waits until it has left and frees the executor.
void groom_threads_stop(qvo_log* log);
// Wakes the groom thread when it sleeps.
void groom_wake(groom_control* gc);
// Waits until the groom thread has no block and sleeps (or has stopped).
void groom_wait_idle(groom_control* gc);
// One pass of the groom cycle (the thread's loop body).
void groom_step(groom_exec* exec);
// The groom thread's state (QVO_GRM_), 0 without a thread.
std::int32_t groom_thread_state_of(groom_control* gc);
// Moves an advance of the append point off `block` and closes it when it was
// the open block: the request's result.
int log_advance_append_point(qvo_log* log, std::uint16_t block);

// Wait of the thread with reads or writes still in flight when it leaves.
inline constexpr std::uint64_t groom_exit_wait_us = 20000000;

}  // namespace qvo::driver

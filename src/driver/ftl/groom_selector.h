// Selector threads: background agents of a log that wake on a timer or on
// demand share one thread body, `selector_thread`, driven by six
// operations. The groom selector is one of them: it decides when a block
// must be groomed, through which selection kind, and how long to sleep in
// between.
//
// Agent flags (set through `signal`): 1 stop requested, 2 thread exited,
// 4 reconfigure.
//
// Thread safety: `lock` guards the record and the agent's flags; `signal`
// is called under it; gselect_stop and gselect_wake take the control
// record's control_lock before it.
#pragma once

#include <cstdint>

#include "driver/ftl/groom_control.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

inline constexpr std::uint32_t selector_flag_stop = 1;
inline constexpr std::uint32_t selector_flag_exited = 2;
inline constexpr std::uint32_t selector_flag_reconfigure = 4;

struct selector_ops {
    int (*init)(void* context);                        // nonzero: skip the loop
    std::int64_t (*timeout)(void* context);            // µs to sleep; < 1: no sleep
    int (*stopcheck)(void* context, int wait_result);  // nonzero leaves the loop
    int (*work)(void* context);                        // nonzero leaves the loop
    void (*exit)(void* context);
    int (*signal)(void* context, std::uint32_t waiters, std::uint32_t flags);  // true: wake
};

struct selector {
    kqvo_spinlock lock;
    kqvo_wait_queue wake;
    const selector_ops* ops = nullptr;
    void* context = nullptr;
    std::uint32_t waiters = 0;
    std::int32_t node = -1;
    std::uint64_t waits = 0;
    std::uint64_t works = 0;
};

// The common body: init, then sleep/stopcheck/work until told to leave,
// then exit.
int selector_thread(void* argument);

struct gselect {
    selector sel;  // first: the thread's argument
    groom_control* gc = nullptr;
    qvo_log* log = nullptr;
    std::uint32_t flags = 0;  // agent flags, under sel.lock
    std::uint64_t tick = 0;   // µs per clock tick
    std::uint64_t next_oldest = 0, next_select = 0, now = 0;
    std::int64_t sleep = 0;
    std::uint32_t lowpe_counter = 0;
};

// 0, -22 (no control record), -16 (one runs) or -12.
int gselect_start(qvo_log* log);
// Asks the selector to stop and waits until it has left.
void gselect_stop(qvo_log* log);
// Wakes the selector when it sleeps.
void gselect_wake(groom_control* gc);
// Queues the blocks whose groom or scan was asked while the log was not
// running (their device flags).
void gselect_pending_flags(qvo_log* log);

// The selector's pass and its parts, for the tests.
int gselect_work(void* context);
std::int64_t gselect_timeout(void* context);
// Whether the log counts as idle now (`now` in µs).
bool gselect_idle(groom_control* gc, std::uint64_t now);
// µs to spend on an idle selection of `bytes` valid bytes.
std::uint64_t gselect_idle_time(groom_control* gc, std::uint64_t bytes);

}  // namespace qvo::driver

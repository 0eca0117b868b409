// Wait queues and state variables of the porting layer.
//
// A wait queue is a condition variable paired with the caller's spin lock:
// kqvo_cv_timedwait queues the waiter before it drops the caller's lock, so a
// signal sent after the caller released its lock cannot be lost; waiters wake
// oldest first; a waiter's event is set only after the queue's lock is
// released. A state variable is an i32 with a wait queue: every change wakes
// all waiters.
//
// Thread safety: signal and broadcast may run at dispatch level; waits run
// below it.
#pragma once

#include <cstdint>

#include "platform/kernel/sync.h"

using kqvo_spinlock = qvo::kernel::spin_lock;

// Holds a spin lock for a scope.
class kqvo_spin_guard {
public:
    explicit kqvo_spin_guard(kqvo_spinlock& lock) : lock_(lock) { lock_.acquire(); }
    ~kqvo_spin_guard() { lock_.release(); }
    kqvo_spin_guard(const kqvo_spin_guard&) = delete;
    kqvo_spin_guard& operator=(const kqvo_spin_guard&) = delete;

private:
    kqvo_spinlock& lock_;
};

struct kqvo_waiter;

struct kqvo_wait_queue {
    kqvo_spinlock lock;
    kqvo_waiter* newest = nullptr;  // head: waiters are added here; protected by lock
    kqvo_waiter* oldest = nullptr;  // tail: signal takes from here; protected by lock
};

inline constexpr std::uint64_t KQVO_WAIT_FOREVER = 0x7FFFFFFFFFFFFFFFull;

// 1 when a waiter was woken, 0 when none waited.
int kqvo_cv_signal(kqvo_wait_queue* queue);
void kqvo_cv_broadcast(kqvo_wait_queue* queue);
// REQUIRES: caller_lock held; it is held again on return in every case.
// 1 woken, 0 timed out (KQVO_WAIT_FOREVER: no time-out), -1 otherwise.
int kqvo_cv_timedwait(kqvo_wait_queue* queue, kqvo_spinlock* caller_lock, std::uint64_t timeout_us,
                      bool alertable);

struct kqvo_state {
    std::int32_t state = 0;  // protected by lock
    kqvo_wait_queue waiters;
    kqvo_spinlock lock;
};

void kqvo_state_init(kqvo_state* state, std::int32_t value);
std::int32_t kqvo_state_get(kqvo_state* state);
// Sets the state; wakes all waiters when it changed. Returns the old state.
int kqvo_state_set(kqvo_state* state, std::int32_t value);
// count 0: changes to new_value when different (1), else 0. count > 0: when the
// state is one of the listed values, sets new_value (waking on a change) and
// returns 1; else 0 and nothing changes.
int kqvo_state_transition(kqvo_state* state, std::int32_t new_value, int count, ...);
// 1 when the state is none of the listed values (read without the lock).
int kqvo_state_not_in(kqvo_state* state, int count, ...);
// Waits until the state is one of the listed values and returns the index of
// the first that matches, HOLDING state->lock: the caller releases it.
int kqvo_state_wait_any(kqvo_state* state, int count, const char* names, ...);
// The erase-block processing table: the first row whose source mask has the
// current state's bit; sets its new state (unless -1) and returns its result;
// -1 when no row matches.
int kqvo_state_table_transition(kqvo_state* state);

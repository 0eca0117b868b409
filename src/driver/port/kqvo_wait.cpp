#include "driver/port/kqvo_wait.h"

#include <cstdarg>

struct kqvo_waiter {
    kqvo_waiter* newer = nullptr;
    kqvo_waiter* older = nullptr;
    bool linked = false;
    qvo::kernel::kevent event{false, false};  // synchronisation event
};

namespace {

// REQUIRES: queue->lock held.
void unlink(kqvo_wait_queue* queue, kqvo_waiter* w) {
    if (w->newer) w->newer->older = w->older; else queue->newest = w->older;
    if (w->older) w->older->newer = w->newer; else queue->oldest = w->newer;
    w->newer = w->older = nullptr;
    w->linked = false;
}

// REQUIRES: queue->lock held.
kqvo_waiter* take_oldest(kqvo_wait_queue* queue) {
    kqvo_waiter* w = queue->oldest;
    if (w) unlink(queue, w);
    return w;
}

}  // namespace

int kqvo_cv_signal(kqvo_wait_queue* queue) {
    queue->lock.acquire();
    kqvo_waiter* w = take_oldest(queue);
    queue->lock.release();
    if (!w) return 0;
    w->event.set();
    return 1;
}

void kqvo_cv_broadcast(kqvo_wait_queue* queue) {
    while (kqvo_cv_signal(queue)) {
    }
}

int kqvo_cv_timedwait(kqvo_wait_queue* queue, kqvo_spinlock* caller_lock, std::uint64_t timeout_us, bool) {
    kqvo_waiter w;
    queue->lock.acquire();
    w.older = queue->newest;
    if (queue->newest) queue->newest->newer = &w; else queue->oldest = &w;
    queue->newest = &w;
    w.linked = true;
    queue->lock.release();
    caller_lock->release();

    const auto result = w.event.wait(timeout_us >= KQVO_WAIT_FOREVER ? qvo::kernel::wait_forever : timeout_us);

    caller_lock->acquire();
    queue->lock.acquire();
    // A signal may have taken the waiter off the queue just as the time-out
    // ran out; then it stays woken.
    const bool woken = result == qvo::kernel::wait_result::signalled || !w.linked;
    if (w.linked) unlink(queue, &w);
    queue->lock.release();
    return woken ? 1 : 0;
}

void kqvo_state_init(kqvo_state* state, std::int32_t value) { state->state = value; }

std::int32_t kqvo_state_get(kqvo_state* state) { return __atomic_load_n(&state->state, __ATOMIC_ACQUIRE); }

int kqvo_state_set(kqvo_state* state, std::int32_t value) {
    state->lock.acquire();
    const std::int32_t old = state->state;
    __atomic_store_n(&state->state, value, __ATOMIC_RELEASE);
    if (old != value) kqvo_cv_broadcast(&state->waiters);
    state->lock.release();
    return old;
}

int kqvo_state_transition(kqvo_state* state, std::int32_t new_value, int count, ...) {
    va_list args;
    va_start(args, count);
    state->lock.acquire();
    const std::int32_t current = state->state;
    int done = 0;
    if (count == 0) {
        done = current != new_value;
    } else {
        for (int i = 0; i < count && !done; ++i)
            if (va_arg(args, int) == current) done = 1;
    }
    va_end(args);
    if (done && current != new_value) {
        __atomic_store_n(&state->state, new_value, __ATOMIC_RELEASE);
        kqvo_cv_broadcast(&state->waiters);
    }
    state->lock.release();
    return done;
}

int kqvo_state_not_in(kqvo_state* state, int count, ...) {
    const std::int32_t current = kqvo_state_get(state);
    va_list args;
    va_start(args, count);
    int none = 1;
    for (int i = 0; i < count; ++i)
        if (va_arg(args, int) == current) none = 0;
    va_end(args);
    return none;
}

int kqvo_state_wait_any(kqvo_state* state, int count, const char* names, ...) {
    int values[32];
    if (count > 32) count = 32;
    va_list args;
    va_start(args, names);
    for (int i = 0; i < count; ++i) values[i] = va_arg(args, int);
    va_end(args);
    state->lock.acquire();
    for (;;) {
        for (int i = 0; i < count; ++i)
            if (state->state == values[i]) return i;  // the caller releases the lock
        kqvo_cv_timedwait(&state->waiters, &state->lock, KQVO_WAIT_FOREVER, false);
    }
}

namespace {

struct state_table_row {
    std::uint32_t source_mask;
    std::int16_t new_state;  // -1: unchanged
    std::int16_t result;
};

// Erase-block processing states: 1 NORMAL, 4 SCAN, 2..5 and 6..9 as masked;
// 6 is PENDING_URGENT_GROOM.
constexpr state_table_row leb_proc_table[] = {
    {0x10, 6, 3}, {0x2, 6, 2}, {0x3C, 6, 1}, {0x3C0, -1, 0}, {0, 0, -1},
};

}  // namespace

int kqvo_state_table_transition(kqvo_state* state) {
    state->lock.acquire();
    const std::int32_t current = state->state;
    int result = -1;
    if (current >= 0 && current < 32) {
        for (const auto& row : leb_proc_table) {
            if (row.result == -1) break;
            if (!(row.source_mask & (1u << current))) continue;
            if (row.new_state != -1 && row.new_state != current) {
                __atomic_store_n(&state->state, row.new_state, __ATOMIC_RELEASE);
                kqvo_cv_broadcast(&state->waiters);
            }
            result = row.result;
            break;
        }
    }
    state->lock.release();
    return result;
}

// Locks and events of the kernel stand-in.
//
// spin_lock: taking it raises the thread to dispatch level (holding its
// virtual CPU, cpu.h) and keeps the previous level inside the lock, as the
// platform's spin locks do; the at-dispatch variants expect the caller to be
// at dispatch level already. REQUIRES: a holder never sleeps or waits.
//
// kevent: a notification (manual-reset) or synchronisation (auto-reset)
// event. wait() takes a relative time-out in microseconds of real time.
//
// Thread safety: all members may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace qvo::kernel {

class spin_lock {
public:
    void acquire();
    void release();
    // REQUIRES: the caller runs at dispatch level or above.
    void acquire_at_dpc_level();
    void release_from_dpc_level();

private:
    std::mutex mutex_;
    int saved_irql_ = 0;  // protected by mutex_
};

// A fast mutex: held at APC level, so the holder may wait but not be
// suspended; not recursive. REQUIRES: callers are below dispatch level.
class fast_mutex {
public:
    void acquire();
    void release();
    bool try_acquire();

private:
    std::mutex mutex_;
    int saved_irql_ = 0;  // protected by mutex_
};

// A reader/writer lock held below dispatch level.
class rw_lock {
public:
    void acquire_shared() { mutex_.lock_shared(); }
    void release_shared() { mutex_.unlock_shared(); }
    void acquire_exclusive() { mutex_.lock(); }
    void release_exclusive() { mutex_.unlock(); }

private:
    std::shared_mutex mutex_;
};

inline constexpr std::uint64_t wait_forever = std::numeric_limits<std::uint64_t>::max();

enum class wait_result { signalled, timed_out };

class kevent {
public:
    explicit kevent(bool manual_reset = false, bool signalled = false)
        : manual_reset_(manual_reset), signalled_(signalled) {}

    void set();
    void clear();
    bool is_set();
    // Waits until the event is set (an auto-reset event is then cleared) or
    // `timeout_us` passes. REQUIRES: the caller is below dispatch level.
    wait_result wait(std::uint64_t timeout_us = wait_forever);

private:
    const bool manual_reset_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;  // protected by mutex_
};

}  // namespace qvo::kernel

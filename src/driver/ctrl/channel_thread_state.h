// What a started channel's threads keep beside the channel flag word of the
// `nand_dev`: the worker's and the poller's wait queues, the submit lock, the
// state the last service pass saw, the times of the ten-second check, the
// last completion and the last activity, the pending-request count and the
// priming flag. The flag bits below live in nand_dev::channel_flags and
// change only with atomic bit operations.
//
// Thread safety: the wait queues go with their spin locks; the rest are
// atomics or set before the threads start.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

inline constexpr std::uint32_t chan_stop = 0x10000;             // both threads end
inline constexpr std::uint32_t chan_worker_exited = 0x20000;    // the worker has ended
inline constexpr std::uint32_t chan_needs_issue = 0x40000;      // pending requests wait to be issued
inline constexpr std::uint32_t chan_needs_flush = 0x80000;      // the open write must be closed
inline constexpr std::uint32_t chan_group_partial = 0x100000;   // a write group is partly issued
inline constexpr std::uint32_t chan_needs_completion = 0x200000;  // completed requests wait
inline constexpr std::uint32_t chan_smp_running = 0x2000000;    // the monitoring thread runs
inline constexpr std::uint32_t chan_selection = 0x4000000;      // selection work requested
inline constexpr std::uint32_t chan_worker_awake = 0x8000000;   // the worker is not waiting
inline constexpr std::uint32_t chan_poller_exited = 0x10000000;  // the poller has ended

struct channel_thread_state {
    // The worker waits here; wakers broadcast under worker_lock.
    kqvo_spinlock worker_lock;
    kqvo_wait_queue worker_queue;
    // The poller waits here; the exit handshake of channel_stop too.
    kqvo_spinlock poll_lock;
    kqvo_wait_queue poll_queue;
    // Serialises issuing; a caller without force only tries it.
    std::mutex submit_lock;

    std::atomic<int> last_state{0};               // channel state the last pass saw
    std::atomic<std::uint64_t> last_check_us{0};   // last ten-second check
    std::atomic<std::uint64_t> last_completion_us{0};  // stamped when requests finish
    std::atomic<std::uint64_t> last_activity_us{0};
    std::atomic<std::uint32_t> pending_requests{0};  // queued for the hardware, not yet issued
    std::atomic<bool> priming{false};  // quiets the watchdog while the write path is primed
    bool started = false;  // channel_start got as far as starting threads
};

}  // namespace qvo::driver

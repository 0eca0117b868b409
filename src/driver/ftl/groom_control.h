// The groom control record of a log: what ties its background agents
// together. It holds the groom and scan queues of erase blocks, the switches
// that enable, pause and stop grooming, the water marks that decide when
// grooming is urgent, the tuning values of the groom selector and the
// selection policies, and the counters the statistics print.
//
// Life: gc_create and gc_init in attach (before the log is linked),
// groomer_start when the attach has an append point, groomer_stop in detach
// and in the unwinding of a failed attach, gc_destroy with the log.
//
// Water marks (packets of free capacity):
//   runway = metadata blocks x packets per metadata block + 5 x packets per
//            erase block;
//   low water = runway + low water delta; high water = low water + high
//            water delta.
// At or below the high water mark grooming becomes urgent.
//
// Thread safety: `control_lock` guards the registration of the groom thread
// and the selector; `proc_lock` guards the four queues (see
// groom_queues.h); switches and counters are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

struct lrbtree;
struct vbmap;
struct mblk_table;
struct groom_exec;
struct gselect;

enum groom_control_state : std::int32_t {
    QVO_GCS_NONE = 0,
    QVO_GCS_INIT = 1,
    QVO_GCS_RUNNING = 2,
    QVO_GCS_ENDING = 3,
};

// Attach flag that asks for no groomer.
inline constexpr std::uint32_t groom_attach_no_groomer = 0x20;

struct groom_control {
    qvo_log* log = nullptr;
    lrbtree* map = nullptr;        // the forward map data moves go through
    vbmap* vbm = nullptr;          // the validity bitmap that says what is valid
    mblk_table* blocks = nullptr;  // metadata blocks: their size is part of the runway
    kqvo_state state;              // QVO_GCS_
    kqvo_spinlock control_lock;

    // Queues of block numbers (groom_queues.h), under proc_lock.
    kqvo_spinlock proc_lock;
    std::deque<std::uint16_t> urgent_groom, normal_groom, urgent_scan, normal_scan;
    std::uint16_t scanner_block = 0xFFFF;  // block the scanner works on

    std::atomic<std::uint32_t> enabled{0};
    std::atomic<std::uint32_t> scanner_enabled{0};
    std::atomic<std::uint32_t> paused{0};
    std::atomic<std::uint32_t> urgent{0};
    std::atomic<std::uint64_t> target_free_packets{0};
    std::atomic<std::uint64_t> low_water_delta{0}, high_water_delta{0};
    std::uint64_t start_us = 0;

    // Groom selector tuning (ms unless said otherwise).
    std::uint32_t consider_idle_rate = 1;  // MiB/s
    std::uint32_t idle_free_pct = 50;
    std::uint32_t idle_groom_rate = 10;  // MiB/s; 0: no idle grooming
    std::uint32_t idle_min_ms = 20;
    std::atomic<std::uint32_t> oldest_interval_ms{30000};
    std::atomic<std::uint32_t> oldest_count{0};  // 0: no oldest-data selection
    std::uint32_t disabled_ms = 200, urgent_ms = 100, idle_empty_ms = 1000, queued_ms = 250,
                  busy_ms = 1000;

    // Selection policy parameters (groom_policy.h).
    std::uint32_t lowpe_threshold = 0, lowpe_every = 1;
    std::uint32_t margin_urgent = 1, margin_idle = 10;
    std::uint32_t valid_unit = 1, reclaim_unit = 1;
    std::uint32_t empty_pct = 20, age_unit = 1000, policy_mode = 0;

    // Executor settings, taken at each block: groom buffer in KiB (0: the
    // device's largest) and read runs planned per pass.
    std::atomic<std::uint32_t> buffer_kib{0};
    std::atomic<std::uint32_t> max_vbm_ranges{100};

    // Observer of the executor's steps (groom_exec.h), called on the groom
    // thread without locks; none in normal operation.
    void (*phase_hook)(void* context, int phase) = nullptr;
    void* phase_context = nullptr;

    groom_exec* exec = nullptr;
    gselect* selector = nullptr;

    // Effectiveness: windows of 1, 6 and 100 samples, in hundredths of a
    // percent.
    std::uint32_t effectiveness_samples[3] = {1, 6, 100};
    std::atomic<std::uint32_t> effectiveness[3] = {5000, 5000, 5000};

    // Pacing of host writes against the groomer (groom_pacing.h).
    std::atomic<std::uint32_t> write_credit_step{0};
    std::atomic<std::int64_t> credit_balance{0};

    // Idle test of the groom selector.
    std::atomic<std::uint64_t> host_bytes{0};
    std::uint64_t idle_test_us = 0;
    bool idle = false;

    // Statistics.
    std::atomic<std::uint64_t> bytes_copied{0};
    std::atomic<std::uint64_t> bytes_read{0};
    std::atomic<std::uint64_t> blocks_erased{0};
    std::atomic<std::uint64_t> bytes_erased{0};
    std::atomic<std::int32_t> unreadable_blocks{0};  // blocks in DATA_INTEGRITY_FAIL
};

// Allocates the log's record (state NONE): 0 or -12.
int gc_create(qvo_log* log, lrbtree* map, vbmap* vbm, mblk_table* blocks);
// Sets the record up for `attach_flags`: 0, or -22 when it was set up
// already. Grooming is disabled by the module parameter, by the attach flag
// or when the device has no erased block.
int gc_init(qvo_log* log, std::uint32_t attach_flags);
// Stops what runs and frees the record.
void gc_destroy(qvo_log* log);

// Starts the groom thread and the groom selector: 0, 1 when the record was
// not in INIT, or the start's error (nothing left running).
int groomer_start(qvo_log* log);
// Stops the selector, then the groom thread; the record returns to NONE.
void groomer_stop(qvo_log* log);
// Holds grooming off and waits until the groom thread waits.
void groomer_pause(groom_control* gc);
void groomer_resume(groom_control* gc);
// True while the groom thread and selector run and grooming is enabled.
bool groomer_running(const qvo_log* log);

// Grooms until the log has `free_packets` free (the metadata save's room):
// 0, or -28 when the groomer is off or stops making room.
int log_compact_for_metadata(qvo_log* log, std::uint64_t free_packets);

// Water marks in packets of free capacity.
std::uint64_t gc_runway(const qvo_log* log);
std::uint64_t gc_low_water(const qvo_log* log);
std::uint64_t gc_high_water(const qvo_log* log);
// Sets or clears the urgent flag for `free_packets` (waking the selector
// when it becomes urgent).
void gc_free_space_check(qvo_log* log, std::uint64_t free_packets);
// Whether a block should be groomed now.
bool gc_should_groom(qvo_log* log);

}  // namespace qvo::driver

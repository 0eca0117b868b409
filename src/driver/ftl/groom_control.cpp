// The groom control record: set-up, start and stop, pause, water marks and
// the decision whether grooming is needed.
#include "driver/ftl/groom_control.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/groom_queues.h"
#include "driver/ftl/groom_selector.h"
#include "driver/ftl/groom_thread.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/mblk_table.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t compact_poll_us = 10000;
constexpr std::uint64_t compact_stall_us = 10000000;

std::uint64_t metadata_packets(const qvo_log* log) {
    const groom_control* gc = log->gc;
    if (!gc || !gc->blocks) return 0;
    gc->blocks->lock.acquire();
    const std::uint64_t count = gc->blocks->count;
    gc->blocks->lock.release();
    return count * mblk_packets(log->geometry.payload_size);
}

// Selection parameters from the log's and the device's geometry.
void policy_defaults(groom_control* gc) {
    qvo_log* log = gc->log;
    const std::uint32_t p = log->packets_per_eb;
    nand_bdev* b = nand_bdev_of(log->nd);
    const std::uint64_t n = b ? b->geo.num_erase_blocks : log->blocks;
    const std::uint64_t eb_bytes = b ? std::uint64_t{b->geo.block_num_pages} * b->geo.page_size : 0;
    const std::uint64_t rated_gb = log->nd ? log->nd->mid.rated_endurance : 0;
    const std::uint64_t cycles = n && eb_bytes ? rated_gb * 1000000000ull / (n * eb_bytes) : 0;
    gc->lowpe_threshold =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(cycles * 3 / 100, ~0u));
    gc->lowpe_every = static_cast<std::uint32_t>((n + 9) / 10);
    gc->margin_urgent = p < 2048 ? 1 : p / 2048;
    gc->margin_idle = p < 2560 ? 10 : p / 256;
    gc->valid_unit = std::max<std::uint32_t>(p / 20, 1);
    gc->reclaim_unit = p < 2048 ? 1 : p / 2048;
}

// Sets or clears the urgent flag; true when it became set.
bool update_urgent(qvo_log* log, std::uint64_t free_packets) {
    groom_control* gc = log->gc;
    if (!gc || kqvo_state_get(&gc->state) != QVO_GCS_RUNNING) return false;
    if (free_packets > gc_high_water(log)) {
        gc->urgent = 0;
        return false;
    }
    return gc->urgent.exchange(1) == 0;
}

bool has_erased_block(qvo_log* log) {
    return leb_pool_count(log->nd) > 0;
}

}  // namespace

int gc_create(qvo_log* log, lrbtree* map, vbmap* vbm, mblk_table* blocks) {
    auto* gc = new (std::nothrow) groom_control;
    if (!gc) return -ENOMEM;
    gc->log = log;
    gc->map = map;
    gc->vbm = vbm;
    gc->blocks = blocks;
    kqvo_state_init(&gc->state, QVO_GCS_NONE);
    log->gc = gc;
    return 0;
}

int gc_init(qvo_log* log, std::uint32_t attach_flags) {
    groom_control* gc = log->gc;
    if (!gc || kqvo_state_get(&gc->state) != QVO_GCS_NONE) return -EINVAL;
    gc->urgent_groom.clear();
    gc->normal_groom.clear();
    gc->urgent_scan.clear();
    gc->normal_scan.clear();
    gc->enabled = !(disable_groomer || (attach_flags & groom_attach_no_groomer));
    gc->paused = 0;
    gc->scanner_enabled = disable_scanner == 0;
    const std::uint64_t p = log->packets_per_eb;
    const std::uint64_t k = log->format.sectors;
    gc->low_water_delta = std::max<std::uint64_t>(
        k * static_cast<std::uint64_t>(groomer_low_water_delta_hpcnt) / 10000, p);
    gc->high_water_delta = std::max<std::uint64_t>(
        k * static_cast<std::uint64_t>(groomer_high_water_delta_hpcnt) / 10000, p);
    policy_defaults(gc);
    gc->bytes_copied = gc->bytes_read = 0;
    gc->credit_balance = 0;
    gc->urgent = 0;
    gc->start_us = qvo::kernel::clock_us();
    gc->idle_test_us = gc->start_us;
    for (int i = 0; i < 3; ++i) gc->effectiveness[i] = 5000;
    kqvo_state_set(&gc->state, QVO_GCS_INIT);
    return 0;
}

void gc_destroy(qvo_log* log) {
    if (!log->gc) return;
    groomer_stop(log);
    delete log->gc;
    log->gc = nullptr;
}

int groomer_start(qvo_log* log) {
    groom_control* gc = log->gc;
    if (!gc) return -EINVAL;
    if (kqvo_state_get(&gc->state) != QVO_GCS_INIT) return 1;
    // The erased pool is known only once the log is linked, after set-up.
    if (gc->enabled.load() && !has_erased_block(log)) {
        kqvo_print("%s: not enough free space in data log, gc is disabled.\n", 2, log_name(log));
        gc->enabled = 0;
    }
    if (int rc = groom_threads_start(log); rc != 0) return rc;
    if (int rc = gselect_start(log); rc != 0) {
        groom_threads_stop(log);
        return rc;
    }
    return kqvo_state_transition(&gc->state, QVO_GCS_RUNNING, 1, QVO_GCS_INIT) ? 0 : 1;
}

void groomer_stop(qvo_log* log) {
    groom_control* gc = log->gc;
    if (!gc) return;
    if (kqvo_state_transition(&gc->state, QVO_GCS_ENDING, 2, QVO_GCS_INIT, QVO_GCS_RUNNING)) {
        gselect_stop(log);
        groom_threads_stop(log);
        kqvo_print("%s: Groomer for %s log halted.\n", 1, log_name(log), log->name);
    }
    kqvo_state_transition(&gc->state, QVO_GCS_NONE, 3, QVO_GCS_NONE, QVO_GCS_INIT, QVO_GCS_ENDING);
}

void groomer_pause(groom_control* gc) {
    if (kqvo_state_get(&gc->state) != QVO_GCS_RUNNING) return;
    gc->paused = 1;
    groom_wait_idle(gc);
}

void groomer_resume(groom_control* gc) {
    if (!gc->paused.exchange(0)) return;
    if (kqvo_state_get(&gc->state) != QVO_GCS_RUNNING) return;
    groom_wake(gc);
    gselect_wake(gc);
}

int log_compact_for_metadata(qvo_log* log, std::uint64_t free_packets) {
    groom_control* gc = log->gc;
    if (!gc || !gc->enabled.load() || kqvo_state_get(&gc->state) != QVO_GCS_RUNNING) return -ENOSPC;
    groomer_resume(gc);
    gc->target_free_packets = free_packets;
    if (!log_state_change(log, log_state_bit(QVO_LOG_RUNNING), QVO_LOG_COMPACTING)) return -ENOSPC;
    gselect_wake(gc);
    // Waits while erases keep coming; a groomer that frees nothing for a
    // while has nothing left to free.
    std::uint64_t erased = gc->blocks_erased.load();
    std::uint64_t since = qvo::kernel::clock_us();
    int rc = 0;
    while (log_free_packets(log) < free_packets) {
        if (log_state_get(log) != QVO_LOG_COMPACTING || !gc->enabled.load()) {
            rc = -ENOSPC;
            break;
        }
        qvo::kernel::clock_delay_us(compact_poll_us);
        if (gc->blocks_erased.load() != erased) {
            erased = gc->blocks_erased.load();
            since = qvo::kernel::clock_us();
        } else if (qvo::kernel::clock_us() - since > compact_stall_us) {
            rc = -ENOSPC;
            break;
        }
    }
    gc->target_free_packets = 0;
    log_state_change(log, log_state_bit(QVO_LOG_COMPACTING), QVO_LOG_RUNNING);
    return rc;
}

bool groomer_running(const qvo_log* log) {
    const groom_control* gc = log->gc;
    return gc && gc->enabled.load() &&
           kqvo_state_get(const_cast<kqvo_state*>(&gc->state)) == QVO_GCS_RUNNING;
}

std::uint64_t gc_runway(const qvo_log* log) {
    return metadata_packets(log) + 5ull * log->packets_per_eb;
}

std::uint64_t gc_low_water(const qvo_log* log) {
    return gc_runway(log) + (log->gc ? log->gc->low_water_delta.load() : 0);
}

std::uint64_t gc_high_water(const qvo_log* log) {
    return gc_low_water(log) + (log->gc ? log->gc->high_water_delta.load() : 0);
}

void gc_free_space_check(qvo_log* log, std::uint64_t free_packets) {
    if (update_urgent(log, free_packets)) gselect_wake(log->gc);
}

bool gc_should_groom(qvo_log* log) {
    groom_control* gc = log->gc;
    if (!gc || !gc->enabled.load()) return false;
    {
        kqvo_spin_guard lock(log->lock);
        if (log->head == log->tail) return false;
    }
    // No wake here: the selector asks this under its own lock.
    update_urgent(log, log_free_packets(log));
    if (gc->urgent.load()) return true;
    return log_state_get(log) == QVO_LOG_COMPACTING &&
           log_free_packets(log) < gc->target_free_packets.load();
}

}  // namespace qvo::driver

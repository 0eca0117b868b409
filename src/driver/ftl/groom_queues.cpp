// Erase-block processing queues and the processing state of each block.
#include "driver/ftl/groom_queues.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "driver/bdev/leb_state.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/groom_selector.h"
#include "driver/ftl/groom_thread.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t channel_fail_groom_unreadable = 0x400000;
constexpr std::uint32_t reduced_write_data_integrity = 10;
constexpr int unreadable_slow_writes = 5;
constexpr int unreadable_fail_device = 9;

bool in_log(const qvo_log* log, std::uint16_t block) {
    return block >= log->first_block &&
           block < static_cast<std::uint32_t>(log->first_block) + log->block_count;
}

// -9 outside the log, -28 beyond the device or reserved for the driver's
// own records, else 0.
int block_check(qvo_log* log, std::uint16_t block) {
    if (!in_log(log, block)) return -EBADF;
    leb_state* l = leb_get(log->nd, block);
    if (!l || block >= log->blocks || l->reserved != 0) return -ENOSPC;
    return 0;
}

void set_device_flag(qvo_log* log, std::uint16_t block, std::uint32_t flag) {
    if (leb_state* l = leb_get(log->nd, block)) std::atomic_ref(l->flags).fetch_or(flag);
}

bool log_running(qvo_log* log) {
    return log_state_get(log) == QVO_LOG_RUNNING;
}

bool log_running_or_quiescing(qvo_log* log) {
    const std::int32_t s = log_state_get(log);
    return s == QVO_LOG_RUNNING || s == QVO_LOG_AGENTS_QUIESCING;
}

// REQUIRES: proc_lock held. Takes the block off whichever queue holds it.
void unlink(groom_control* gc, std::uint16_t block) {
    for (auto* q : {&gc->urgent_groom, &gc->normal_groom, &gc->urgent_scan, &gc->normal_scan}) {
        auto it = std::find(q->begin(), q->end(), block);
        if (it != q->end()) {
            q->erase(it);
            return;
        }
    }
}

std::uint32_t valid_of(groom_control* gc, std::uint16_t block) {
    return gc->vbm && gc->vbm->counts ? gc->vbm->counts[block].valid.load() : 0;
}

}  // namespace

std::int32_t eb_proc_get(qvo_log* log, std::uint16_t block) {
    const std::int32_t s = kqvo_state_get(&log->ebs[block].proc);
    return s == 0 ? QVO_LEB_PROC_NORMAL : s;
}

int eb_proc_transition(qvo_log* log, std::uint16_t block, std::int32_t to,
                       std::uint32_t from_mask) {
    kqvo_state& st = log->ebs[block].proc;
    st.lock.acquire();
    const std::int32_t now = st.state == 0 ? QVO_LEB_PROC_NORMAL : st.state;
    const bool allowed = from_mask == 0 ? now != to : (from_mask & (1u << now)) != 0;
    st.lock.release();
    if (!allowed) return 0;
    if (now != to || st.state == 0) kqvo_state_set(&st, to);
    return 1;
}

int eb_request_urgent_groom(qvo_log* log, std::uint16_t block) {
    groom_control* gc = log->gc;
    if (!gc) return 0;
    if (int rc = block_check(log, block); rc != 0) return rc;
    if (leb_func_get(&log->ebs[block]) == QVO_LEB_FUNC_ERASED) return 0;
    if (!log_running_or_quiescing(log)) {
        set_device_flag(log, block, leb_flag_groom);
        return 0;
    }
    {
        kqvo_spin_guard lock(gc->proc_lock);
        const std::int32_t s = eb_proc_get(log, block);
        switch (s) {
            case QVO_LEB_PROC_SCAN:
                if (gc->scanner_block == block) gc->scanner_block = 0xFFFF;
                break;
            case QVO_LEB_PROC_NORMAL: break;
            case QVO_LEB_PROC_PENDING_NORMAL_SCAN:
            case QVO_LEB_PROC_PENDING_URGENT_SCAN:
            case QVO_LEB_PROC_PENDING_NORMAL_GROOM: unlink(gc, block); break;
            case QVO_LEB_PROC_PENDING_URGENT_GROOM:
            case QVO_LEB_PROC_GROOM:
            case QVO_LEB_PROC_DATA_INTEGRITY_FAIL:
            case QVO_LEB_PROC_BRICK: return 0;
            default: return -EINVAL;
        }
        kqvo_state_set(&log->ebs[block].proc, QVO_LEB_PROC_PENDING_URGENT_GROOM);
        if (log_running(log)) {
            gc->urgent_groom.push_back(block);
            std::atomic_ref(log->ebs[block].groom_class).store(groom_class_urgent);
        }
    }
    if (log_running(log)) gselect_wake(gc);
    return 0;
}

int eb_request_scan(qvo_log* log, std::uint16_t block, bool urgent) {
    groom_control* gc = log->gc;
    if (!gc || !gc->scanner_enabled.load()) {
        set_device_flag(log, block, leb_flag_scan);
        return 0;
    }
    if (int rc = block_check(log, block); rc != 0) return rc;
    if (!log_running_or_quiescing(log)) {
        set_device_flag(log, block, leb_flag_scan);
        return -EINVAL;
    }
    kqvo_spin_guard lock(gc->proc_lock);
    const std::uint32_t from =
        urgent ? proc_bit(QVO_LEB_PROC_NORMAL) | proc_bit(QVO_LEB_PROC_PENDING_NORMAL_SCAN)
               : proc_bit(QVO_LEB_PROC_NORMAL);
    if (!eb_proc_transition(
            log, block,
            urgent ? QVO_LEB_PROC_PENDING_URGENT_SCAN : QVO_LEB_PROC_PENDING_NORMAL_SCAN, from))
        return -EBUSY;
    unlink(gc, block);
    (urgent ? gc->urgent_scan : gc->normal_scan).push_back(block);
    return 0;
}

std::uint16_t eb_scan_next(qvo_log* log) {
    groom_control* gc = log->gc;
    if (!gc) return 0xFFFF;
    kqvo_spin_guard lock(gc->proc_lock);
    auto* q = !gc->urgent_scan.empty() ? &gc->urgent_scan : &gc->normal_scan;
    if (q->empty()) return 0xFFFF;
    const std::uint16_t block = q->front();
    q->pop_front();
    const bool moved = eb_proc_transition(
        log, block, QVO_LEB_PROC_SCAN,
        proc_bit(QVO_LEB_PROC_PENDING_NORMAL_SCAN) | proc_bit(QVO_LEB_PROC_PENDING_URGENT_SCAN));
    return moved ? block : 0xFFFF;
}

void eb_scan_done(qvo_log* log, std::uint16_t block) {
    if (!log->gc) return;
    kqvo_spin_guard lock(log->gc->proc_lock);
    eb_proc_transition(log, block, QVO_LEB_PROC_NORMAL, proc_bit(QVO_LEB_PROC_SCAN));
}

int eb_queue_groom(qvo_log* log, std::uint16_t block, std::int32_t groom_class) {
    groom_control* gc = log->gc;
    if (!gc) return -1;
    std::atomic_ref(log->ebs[block].groom_class).store(groom_class);
    kqvo_spin_guard lock(gc->proc_lock);
    if (!eb_proc_transition(
            log, block, QVO_LEB_PROC_PENDING_NORMAL_GROOM,
            proc_bit(QVO_LEB_PROC_NORMAL) | proc_bit(QVO_LEB_PROC_PENDING_NORMAL_SCAN) |
                proc_bit(QVO_LEB_PROC_PENDING_URGENT_SCAN) | proc_bit(QVO_LEB_PROC_SCAN)))
        return -1;
    unlink(gc, block);
    if (gc->scanner_block == block) gc->scanner_block = 0xFFFF;
    // Most valid packets first: a block goes before the first with fewer.
    const std::uint32_t v = valid_of(gc, block);
    auto it = std::find_if(gc->normal_groom.begin(), gc->normal_groom.end(),
                           [&](std::uint16_t b) { return valid_of(gc, b) < v; });
    gc->normal_groom.insert(it, block);
    return 0;
}

std::uint16_t eb_groom_next(groom_control* gc, bool* urgent) {
    kqvo_spin_guard lock(gc->proc_lock);
    for (int u = 1; u >= 0; --u) {
        auto* q = u ? &gc->urgent_groom : &gc->normal_groom;
        while (!q->empty()) {
            const std::uint16_t block = q->front();
            q->pop_front();
            const leb_proc_state from =
                u ? QVO_LEB_PROC_PENDING_URGENT_GROOM : QVO_LEB_PROC_PENDING_NORMAL_GROOM;
            if (eb_proc_transition(gc->log, block, QVO_LEB_PROC_GROOM, proc_bit(from))) {
                *urgent = u != 0;
                return block;
            }
        }
    }
    return 0xFFFF;
}

void eb_groom_requeue(groom_control* gc, std::uint16_t block) {
    kqvo_spin_guard lock(gc->proc_lock);
    if (eb_proc_transition(gc->log, block, QVO_LEB_PROC_PENDING_NORMAL_GROOM,
                           proc_bit(QVO_LEB_PROC_GROOM)))
        gc->normal_groom.push_front(block);
}

bool gc_groom_queues_empty(groom_control* gc) {
    kqvo_spin_guard lock(gc->proc_lock);
    return gc->urgent_groom.empty() && gc->normal_groom.empty();
}

bool gc_urgent_queue_empty(groom_control* gc) {
    kqvo_spin_guard lock(gc->proc_lock);
    return gc->urgent_groom.empty();
}

void eb_groom_read_failed(qvo_log* log, std::uint16_t block) {
    groom_control* gc = log->gc;
    eb_proc_transition(log, block, QVO_LEB_PROC_DATA_INTEGRITY_FAIL, proc_bit(QVO_LEB_PROC_GROOM));
    const int n = gc ? gc->unreadable_blocks.fetch_add(1) + 1 : 1;
    const char* name = log_name(log);
    if (n >= unreadable_fail_device) {
        kqvo_print("%s: Failing device. Unable to read gc data from too many LEBs.\n", 3, name);
        channel_fail(log->nd, channel_fail_groom_unreadable);
        log_fail(log, log_fail_invalid_block);
        return;
    }
    kqvo_print("%s: Unable to read gc data from LEB %4u.\n", 3, name, block);
    kqvo_print("%s: Rewrite affected LBAs before reboot.\n", 3, name);
    if (n < unreadable_slow_writes || !log->events || !log->events->read_only_mode ||
        !log->events->set_read_only)
        return;
    if (log->events->read_only_mode(log) == 0) {
        log->events->set_read_only(log, 1, reduced_write_data_integrity);
        kqvo_print("%s: Unable to read gc data from too many LEBs. Slowing writes.\n", 3, name);
        kqvo_print("%s: Rewrite all unreadable gc data LBAs to remove this limitation.\n", 3, name);
    }
}

}  // namespace qvo::driver

// The groom thread and the per-block groom cycle.
#include "driver/ftl/groom_thread.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "driver/bdev/append_point.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/erase_leb.h"
#include "driver/ftl/groom_exec.h"
#include "driver/ftl/groom_pacing.h"
#include "driver/ftl/groom_policy.h"
#include "driver/ftl/groom_queues.h"
#include "driver/ftl/groom_selector.h"
#include "driver/ftl/groom_settings.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_thread.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t idle_wait_us = 20000000;
constexpr int log_fail_groom = 4;
constexpr std::uint32_t dropped_report_every = 4000;
constexpr std::uint32_t channel_fail_hung_groomer = 0x400000;

bool leaving(qvo_log* log) {
    const std::int32_t s = log_state_get(log);
    return s == QVO_LOG_AGENTS_QUIESCING || s == QVO_LOG_UNRECOVERABLE_ERROR;
}

std::uint32_t valid_of(groom_exec* exec, std::uint16_t block) {
    return exec->gc->vbm->counts[block].valid.load();
}

void release_eb(qvo_log* log, std::uint16_t block) {
    eb_proc_transition(log, block, QVO_LEB_PROC_NORMAL, proc_bit(QVO_LEB_PROC_GROOM));
    std::atomic_ref(log->ebs[block].groom_class).store(0);
}

// REQUIRES: exec->lock held. µs the thread may sleep.
std::uint64_t wait_time(groom_exec* exec) {
    if (exec->flags & groom_flag_stop) return 0;
    if (leaving(exec->log)) return 0;
    if (exec->selected_eb == 0xFFFF) {
        groom_control* gc = exec->gc;
        if (gc->paused.load()) return idle_wait_us;
        return gc_groom_queues_empty(gc) ? idle_wait_us : 0;
    }
    return 0;
}

std::uint16_t pick_eb(groom_exec* exec) {
    groom_control* gc = exec->gc;
    qvo_log* log = exec->log;
    bool urgent = false;
    const std::uint16_t block = eb_groom_next(gc, &urgent);
    if (block == 0xFFFF) return 0xFFFF;
    exec->urgent = urgent;
    if (!gc->enabled.load() || gc->paused.load()) {
        if (++exec->dropped_requests % dropped_report_every == 0)
            kqvo_print("%s: The groomer is dropping many requests because it is %s (count %d)\n", 2,
                       log_name(log), gc->enabled.load() ? "paused" : "disabled",
                       static_cast<int>(exec->dropped_requests));
        release_eb(log, block);
        return 0xFFFF;
    }
    if (block == std::atomic_ref(log->tail).load()) {
        if (int rc = log_advance_append_point(log, block); rc != 0) {
            kqvo_print("%s: failed to advance append point (%d)\n", 3, log_name(log), rc);
            log_fail(log, log_fail_groom);
            release_eb(log, block);
            return 0xFFFF;
        }
    }
    if (!log_reaches_last_write(log, block)) {
        if (gc_groom_queues_empty(gc)) gselect_wake(gc);
        return block;
    }
    release_eb(log, block);
    if (gc_should_groom(log) && !gc->paused.load()) gselect_wake(gc);
    return 0xFFFF;
}

// After a pass that left valid packets: retry, give up or requeue.
void finish_with_valid(groom_exec* exec, std::uint16_t block) {
    qvo_log* log = exec->log;
    if (nand_barrier(log->nd, log->ap, 0) != 0) {
        kqvo_print("%s: GC failed to insert barrier.\n", 3, log_name(log));
        log_fail(log, log_fail_groom);
        return;
    }
    const std::uint32_t left = valid_of(exec, block);
    if (left == 0) return;
    if (log_state_get(log) != QVO_LOG_UNRECOVERABLE_ERROR && !exec->aborting) {
        if (exec->retries < 2) {
            ++exec->retries;
            exec->new_block = true;
            exec->state = 0;
            return;
        }
        kqvo_print(
            "%s: Unable to GC EB %4u after %d retries (error %d): %d sectors were ungroomed\n", 3,
            log_name(log), block, exec->retries, -EIO, static_cast<int>(left));
        eb_groom_read_failed(log, block);
    } else if (exec->preempted) {
        eb_groom_requeue(exec->gc, block);
    } else {
        release_eb(log, block);
    }
}

int groom_thread(void* argument) {
    auto* exec = static_cast<groom_exec*>(argument);
    qvo_log* log = exec->log;
    const int which = kqvo_state_wait_any(
        &log->state, 3, "QVO_LOG_RUNNING, QVO_LOG_AGENTS_QUIESCING, QVO_LOG_UNRECOVERABLE_ERROR",
        QVO_LOG_RUNNING, QVO_LOG_AGENTS_QUIESCING, QVO_LOG_UNRECOVERABLE_ERROR);
    log->state.lock.release();
    if (which == 0) {
        exec->dropped_requests = 0;
        exec->selected_eb = 0xFFFF;
        exec->new_block = false;
        kqvo_state_set(&exec->thread_state, QVO_GRM_BUSY);
        exec->lock.acquire();
        for (;;) {
            const std::uint64_t t = wait_time(exec);
            if (t > 0) {
                if (exec->selected_eb == 0xFFFF)
                    kqvo_state_set(&exec->thread_state, QVO_GRM_WAITING);
                ++exec->waiters;
                kqvo_cv_timedwait(&exec->wake, &exec->lock, t, true);
                --exec->waiters;
            }
            if (leaving(log) || (exec->flags & groom_flag_stop)) break;
            exec->lock.release();
            groom_step(exec);
            exec->lock.acquire();
        }
        exec->lock.release();
    }
    kqvo_state_set(&exec->thread_state, QVO_GRM_SHUTTING_DOWN);
    exec->lock.acquire();
    const std::uint64_t until = qvo::kernel::clock_us() + groom_exit_wait_us;
    while (exec->reads_in_flight + exec->writes_in_flight > 0 && qvo::kernel::clock_us() < until)
        kqvo_cv_timedwait(&exec->wake, &exec->lock, until - qvo::kernel::clock_us(), false);
    const bool hung = exec->reads_in_flight + exec->writes_in_flight > 0;
    exec->lock.release();
    if (hung) {
        // The card may still move data into the ring: fail the channel,
        // whose failure completes what it holds, and keep the ring until
        // every request has come back (the stopper waits for that).
        kqvo_print("%s: GC exiting with uncompleted requests, assuming hung hardware.\n", 3,
                   log_name(log));
        channel_fail(log->nd, channel_fail_hung_groomer);
    }
    kqvo_state_set(&exec->thread_state, QVO_GRM_STOPPED);
    exec->lock.acquire();
    exec->flags |= groom_flag_exited;
    kqvo_cv_broadcast(&exec->wake);
    exec->lock.release();
    return 0;
}

}  // namespace

const char* groom_thread_state_name(std::int32_t state) {
    static const char* const names[] = {
        "INVALID",         "QVO_GRM_INIT",          "QVO_GRM_BUSY",
        "QVO_GRM_WAITING", "QVO_GRM_SHUTTING_DOWN", "QVO_GRM_STOPPED"};
    return state >= 1 && state <= 5 ? names[state] : names[0];
}

int log_advance_append_point(qvo_log* log, std::uint16_t block) {
    bool closed = false;
    const int rc = nand_advance_append_point(log->ap, block, &closed);
    if (rc == 0 && closed) leb_close(log, block);
    return rc;
}

void groom_step(groom_exec* exec) {
    groom_control* gc = exec->gc;
    qvo_log* log = gc->log;
    kqvo_state_set(&exec->thread_state, QVO_GRM_BUSY);
    if (exec->selected_eb == 0xFFFF) {
        const std::uint16_t block = pick_eb(exec);
        if (block == 0xFFFF) return;
        exec->selected_eb = block;
        groom_write_credit(gc, block);
        exec->valid_at_pick = valid_of(exec, block);
        exec->retries = 0;
        exec->new_block = exec->valid_at_pick != 0;
        exec->state = exec->valid_at_pick != 0 ? 0 : 4;
    }
    const std::uint16_t block = exec->selected_eb;
    if (exec->new_block) {
        exec->new_block = false;
        groom_exec_reset(exec, block);
        // Pages the card holds but has not programmed read as erased with
        // plain reads: they are programmed before the block is read.
        if (int rc = nand_barrier(log->nd, log->ap, nand_opt_flush_always); rc != 0) {
            kqvo_print("%s: GC failed to insert barrier.\n", 3, log_name(log));
            log_fail(log, log_fail_groom);
            groom_exec_abort(exec, rc);
        }
        if (int rc = eb_notes_rewrite(log, block); rc != 0) {
            kqvo_print("%s: Failed to rewrite LEB records @ %u (%d).\n", 3, log_name(log), block,
                       rc);
            groom_exec_abort(exec, rc);
        }
    }
    while (exec->state != 4) {
        if (!exec->urgent && !gc_urgent_queue_empty(gc)) {
            exec->lock.acquire();
            exec->preempted = 1;
            exec->aborting = 1;
            exec->state = 4;
            exec->lock.release();
            break;
        }
        if (exec->flags & groom_flag_stop || leaving(log)) {
            groom_exec_abort(exec, 0);
            exec->state = 4;
            break;
        }
        groom_exec_pass(exec);
    }
    if (valid_of(exec, block) != 0 && exec->valid_at_pick != 0) {
        finish_with_valid(exec, block);
        if (exec->new_block) return;  // retried on the next step, one packet per read
        exec->selected_eb = 0xFFFF;
        groom_exec_reset(exec, 0xFFFF);
        return;
    }
    groom_exec_reset(exec, 0xFFFF);
    if (valid_of(exec, block) == 0 && log_state_get(log) != QVO_LOG_UNRECOVERABLE_ERROR) {
        groom_record_effectiveness(gc, block, exec->valid_at_pick);
        leb_erase(log, block);
    } else {
        release_eb(log, block);
    }
    exec->selected_eb = 0xFFFF;
}

int groom_threads_start(qvo_log* log) {
    groom_control* gc = log->gc;
    auto* exec = new (std::nothrow) groom_exec;
    if (!exec) return -ENOMEM;
    gc->exec = nullptr;
    if (int rc = groom_exec_init(exec, log); rc != 0) {
        delete exec;
        return rc;
    }
    {
        kqvo_spin_guard lock(gc->control_lock);
        if (gc->exec) {
            groom_exec_destroy(exec);
            delete exec;
            return -EBUSY;
        }
        gc->exec = exec;
    }
    char name[48];
    std::snprintf(name, sizeof name, "%s-groom-%d", log_name(log), 0);
    if (int rc = kqvo_kthread_create(groom_thread, exec, log->nd, name); rc != 0) {
        {
            kqvo_spin_guard lock(gc->control_lock);
            gc->exec = nullptr;
        }
        groom_exec_destroy(exec);
        delete exec;
        return rc;
    }
    return 0;
}

void groom_threads_stop(qvo_log* log) {
    groom_control* gc = log->gc;
    groom_exec* exec;
    {
        kqvo_spin_guard lock(gc->control_lock);
        exec = gc->exec;
        gc->exec = nullptr;
    }
    if (!exec) return;
    exec->lock.acquire();
    exec->flags |= groom_flag_stop;
    kqvo_cv_broadcast(&exec->wake);
    while (!(exec->flags & groom_flag_exited))
        kqvo_cv_timedwait(&exec->wake, &exec->lock, KQVO_WAIT_FOREVER, false);
    // Requests the card still holds may write into the ring: the thread
    // failed the channel, whose failure gives them back; a ring they never
    // leave is kept rather than freed under the card.
    const std::uint64_t until = qvo::kernel::clock_us() + groom_exit_wait_us;
    while (exec->reads_in_flight + exec->writes_in_flight > 0 && qvo::kernel::clock_us() < until)
        kqvo_cv_timedwait(&exec->wake, &exec->lock, until - qvo::kernel::clock_us(), false);
    const bool orphan = exec->reads_in_flight + exec->writes_in_flight > 0;
    if (orphan) exec->flags |= groom_flag_orphan;
    exec->lock.release();
    if (orphan) {
        kqvo_print("%s: Groomer for %s log keeps its buffer: requests still in flight\n", 3,
                   log_name(log), log->name);
        return;
    }
    groom_exec_destroy(exec);
    delete exec;
}

void groom_wake(groom_control* gc) {
    kqvo_spin_guard lock(gc->control_lock);
    groom_exec* exec = gc->exec;
    if (!exec) return;
    kqvo_spin_guard e(exec->lock);
    kqvo_cv_broadcast(&exec->wake);
}

void groom_wait_idle(groom_control* gc) {
    for (;;) {
        groom_exec* exec;
        {
            kqvo_spin_guard lock(gc->control_lock);
            exec = gc->exec;
            if (!exec) return;
            const std::int32_t s = kqvo_state_get(&exec->thread_state);
            if (exec->selected_eb == 0xFFFF && (s == QVO_GRM_WAITING || s >= QVO_GRM_SHUTTING_DOWN))
                return;
        }
        groom_wake(gc);
        kqvo_state& st = exec->thread_state;
        st.lock.acquire();
        kqvo_cv_timedwait(&st.waiters, &st.lock, 10000, false);
        st.lock.release();
    }
}

std::int32_t groom_thread_state_of(groom_control* gc) {
    kqvo_spin_guard lock(gc->control_lock);
    return gc->exec ? kqvo_state_get(&gc->exec->thread_state) : 0;
}

}  // namespace qvo::driver

// The selector thread body and the groom selector.
#include "driver/ftl/groom_selector.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include "driver/bdev/leb_state.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/groom_policy.h"
#include "driver/ftl/groom_queues.h"
#include "driver/ftl/groom_thread.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_thread.h"
#include "platform/kernel/clock.h"

namespace qvo::driver {

namespace {

constexpr std::uint64_t tick_us = 1000;
constexpr std::uint32_t reduced_write_data_integrity = 10;

bool leaving(qvo_log* log) {
    const std::int32_t s = log_state_get(log);
    return s == QVO_LOG_AGENTS_QUIESCING || s == QVO_LOG_UNRECOVERABLE_ERROR;
}

std::uint32_t read_only_mode(qvo_log* log) {
    return log->events && log->events->read_only_mode ? log->events->read_only_mode(log) : 0;
}

// Blocks that lost every packet since their data could not be read go back
// to NORMAL, so they can be groomed and erased.
void data_integrity_sweep(groom_control* gc) {
    qvo_log* log = gc->log;
    const std::uint32_t end = static_cast<std::uint32_t>(log->first_block) + log->block_count;
    for (std::uint32_t b = log->first_block; b < end; ++b) {
        const auto block = static_cast<std::uint16_t>(b);
        if (eb_proc_get(log, block) != QVO_LEB_PROC_DATA_INTEGRITY_FAIL) continue;
        if (gc->vbm->counts[block].valid.load() != 0) continue;
        if (!eb_proc_transition(log, block, QVO_LEB_PROC_NORMAL,
                                proc_bit(QVO_LEB_PROC_DATA_INTEGRITY_FAIL)))
            continue;
        const int left = gc->unreadable_blocks.fetch_sub(1) - 1;
        kqvo_print("%s: EB %4d emptied of data integrity failure.\n", 1, log_name(log), b);
        if (left == 0 && read_only_mode(log) == 1 && log->events->set_read_only) {
            kqvo_print("%s: removing write throttling due to data integrity failure.\n", 1,
                       log_name(log));
            log->events->set_read_only(log, 0, reduced_write_data_integrity);
        }
    }
}

std::uint32_t free_pct(groom_control* gc) {
    const std::uint32_t blocks = gc->log->block_count ? gc->log->block_count : 1;
    return static_cast<std::uint32_t>(leb_pool_count(gc->log->nd)) * 100 / blocks;
}

int gselect_init(void* context) {
    auto* g = static_cast<gselect*>(context);
    g->tick = tick_us;
    const int which = kqvo_state_wait_any(
        &g->log->state, 3, "QVO_LOG_RUNNING, QVO_LOG_AGENTS_QUIESCING, QVO_LOG_UNRECOVERABLE_ERROR",
        QVO_LOG_RUNNING, QVO_LOG_AGENTS_QUIESCING, QVO_LOG_UNRECOVERABLE_ERROR);
    g->log->state.lock.release();
    g->now = qvo::kernel::clock_us();
    g->next_select = g->now + g->gc->busy_ms * 1000ull;
    g->next_oldest = g->now + g->gc->oldest_interval_ms * 1000ull;
    if (which != 0) return 1;
    gselect_pending_flags(g->log);
    return 0;
}

int gselect_stopcheck(void* context, int) {
    auto* g = static_cast<gselect*>(context);
    return (g->flags & selector_flag_stop) || leaving(g->log);
}

void gselect_exit(void*) {}

int gselect_signal(void* context, std::uint32_t waiters, std::uint32_t flags) {
    auto* g = static_cast<gselect*>(context);
    g->flags |= flags;
    return waiters != 0 || (flags & selector_flag_exited);
}

const selector_ops gselect_ops = {gselect_init, gselect_timeout, gselect_stopcheck,
                                  gselect_work, gselect_exit,    gselect_signal};

}  // namespace

int selector_thread(void* argument) {
    auto* s = static_cast<selector*>(argument);
    const selector_ops* ops = s->ops;
    if (!ops->init || ops->init(s->context) == 0) {
        for (;;) {
            s->lock.acquire();
            const std::int64_t t = ops->timeout ? ops->timeout(s->context) : 0;
            int r = 1;
            if (t >= 1) {
                ++s->waiters;
                r = kqvo_cv_timedwait(&s->wake, &s->lock, static_cast<std::uint64_t>(t), true) == 1;
                --s->waiters;
                ++s->waits;
            }
            const int stop = ops->stopcheck ? ops->stopcheck(s->context, r) : 0;
            s->lock.release();
            if (stop) break;
            if (ops->work) {
                ++s->works;
                if (ops->work(s->context) != 0) break;
            }
        }
    }
    if (ops->exit) ops->exit(s->context);
    // The stopper waits for the exited flag; the record may be freed as soon
    // as it is seen.
    s->lock.acquire();
    if (ops->signal && ops->signal(s->context, s->waiters, selector_flag_exited))
        kqvo_cv_broadcast(&s->wake);
    s->lock.release();
    return 0;
}

std::int64_t gselect_timeout(void* context) {
    auto* g = static_cast<gselect*>(context);
    groom_control* gc = g->gc;
    if (leaving(g->log)) {
        g->flags |= selector_flag_stop;
        return 0;
    }
    g->now = qvo::kernel::clock_us();
    const std::uint64_t due = std::min(g->next_oldest, g->next_select);
    std::int64_t sleep = static_cast<std::int64_t>(due) - static_cast<std::int64_t>(g->now);
    if (sleep > 0 && sleep < static_cast<std::int64_t>(g->tick))
        sleep = static_cast<std::int64_t>(g->tick);
    const std::int64_t interval = static_cast<std::int64_t>(gc->oldest_interval_ms) * 1000;
    if (gc->enabled.load() && interval < sleep) {
        sleep = interval;
        g->next_select = g->now + 100000;
        g->next_oldest = g->now + static_cast<std::uint64_t>(interval);
    }
    g->sleep = sleep;
    if (sleep <= 0) return 0;
    if (gc->enabled.load() && !gc->paused.load()) {
        if ((gc_groom_queues_empty(gc) && gc_should_groom(g->log)) || g->flags) return 0;
    }
    g->now = 0;
    return sleep;
}

int gselect_work(void* context) {
    auto* g = static_cast<gselect*>(context);
    groom_control* gc = g->gc;
    qvo_log* log = g->log;
    if (g->now == 0) g->now = qvo::kernel::clock_us();
    if (!gc->enabled.load() || gc->paused.load()) {
        g->next_select = g->next_oldest = g->now + gc->disabled_ms * 1000ull;
        return 0;
    }
    if (gc_should_groom(log)) {
        if (gc_groom_queues_empty(gc)) {
            data_integrity_sweep(gc);
            groom_select_and_queue(gc, &g->lowpe_counter, groom_select_urgent, 2);
            g->now = qvo::kernel::clock_us();
        }
        g->next_select = g->now + gc->urgent_ms * 1000ull;
    } else if (g->next_select < g->now + g->tick) {
        std::uint64_t delay;
        if (!gselect_idle(gc, g->now)) {
            delay = gc->busy_ms * 1000ull;
        } else if (gc_groom_queues_empty(gc)) {
            data_integrity_sweep(gc);
            const std::uint64_t bytes =
                groom_select_and_queue(gc, &g->lowpe_counter, groom_select_idle, 2);
            g->now = qvo::kernel::clock_us();
            delay = gc_groom_queues_empty(gc) ? gc->idle_empty_ms * 1000ull
                                              : gselect_idle_time(gc, bytes);
        } else {
            delay = gc->queued_ms * 1000ull;
        }
        g->next_select = g->now + delay;
    }
    const std::uint64_t interval = gc->oldest_interval_ms * 1000ull;
    if (g->next_oldest < g->now + g->tick) {
        if (gc->oldest_count != 0)
            groom_select_and_queue(gc, &g->lowpe_counter, groom_select_oldest, 1);
        g->next_oldest += interval;
        if (g->next_oldest < g->now) g->next_oldest = g->now + interval;
    }
    if (!gc_groom_queues_empty(gc)) groom_wake(gc);
    if (log_state_get(log) == QVO_LOG_COMPACTING)
        log->progress = static_cast<std::uint64_t>(leb_pool_count(log->nd));
    return leaving(log) ? 1 : 0;
}

bool gselect_idle(groom_control* gc, std::uint64_t now) {
    qvo_log* log = gc->log;
    if (gc->idle_groom_rate == 0 || read_only_mode(log) != 0 || free_pct(gc) > gc->idle_free_pct) {
        gc->idle = false;
        return false;
    }
    const std::uint64_t elapsed = now > gc->idle_test_us ? now - gc->idle_test_us : 0;
    if (elapsed <= 1000000) return gc->idle;
    const std::uint64_t bytes = gc->host_bytes.exchange(0);
    gc->idle_test_us = now;
    // Idle while the host wrote less than consider-idle-rate MiB per second.
    gc->idle = bytes * 1000000 / (1ull << 20) < elapsed * gc->consider_idle_rate;
    return gc->idle;
}

std::uint64_t gselect_idle_time(groom_control* gc, std::uint64_t bytes) {
    const std::uint32_t f = free_pct(gc);
    const std::uint64_t m = f < 5 ? 100 - f * 100 / 5 : 1;
    const std::uint64_t rate = std::uint64_t{gc->idle_groom_rate} * m;
    const std::uint64_t t = rate ? (bytes * 1000000 / (1ull << 20)) / rate : 0;
    return std::max<std::uint64_t>(t, gc->idle_min_ms * 1000ull);
}

void gselect_pending_flags(qvo_log* log) {
    const std::uint32_t end = static_cast<std::uint32_t>(log->first_block) + log->block_count;
    for (std::uint32_t b = log->first_block; b < end; ++b) {
        leb_state* l = leb_get(log->nd, b);
        if (!l || l->reserved != 0) continue;
        std::atomic_ref<std::uint32_t> flags(l->flags);
        if (flags.load() & leb_flag_groom) {
            flags.fetch_and(~leb_flag_groom);
            eb_request_urgent_groom(log, static_cast<std::uint16_t>(b));
        } else if (flags.load() & leb_flag_scan) {
            flags.fetch_and(~leb_flag_scan);
            eb_request_scan(log, static_cast<std::uint16_t>(b), true);
        }
    }
}

int gselect_start(qvo_log* log) {
    groom_control* gc = log->gc;
    if (!gc) return -EINVAL;
    auto* g = new (std::nothrow) gselect;
    if (!g) {
        kqvo_print("%s: Inadequate memory available - gsel startup.\n", 3, log_name(log));
        return -ENOMEM;
    }
    g->gc = gc;
    g->log = log;
    g->sel.ops = &gselect_ops;
    g->sel.context = g;
    {
        kqvo_spin_guard lock(gc->control_lock);
        if (gc->selector) {
            delete g;
            return -EBUSY;
        }
        gc->selector = g;
    }
    char name[48];
    std::snprintf(name, sizeof name, "%s-gselect", log_name(log));
    if (int rc = kqvo_kthread_create(selector_thread, &g->sel, log->nd, name); rc != 0) {
        kqvo_spin_guard lock(gc->control_lock);
        gc->selector = nullptr;
        delete g;
        return rc;
    }
    return 0;
}

void gselect_stop(qvo_log* log) {
    groom_control* gc = log->gc;
    if (!gc) return;
    gselect* g;
    {
        kqvo_spin_guard lock(gc->control_lock);
        g = gc->selector;
        gc->selector = nullptr;
    }
    if (!g) return;
    g->sel.lock.acquire();
    if (gselect_signal(g, g->sel.waiters, selector_flag_stop)) kqvo_cv_broadcast(&g->sel.wake);
    while (!(g->flags & selector_flag_exited))
        kqvo_cv_timedwait(&g->sel.wake, &g->sel.lock, KQVO_WAIT_FOREVER, false);
    g->sel.lock.release();
    delete g;
}

void gselect_wake(groom_control* gc) {
    kqvo_spin_guard lock(gc->control_lock);
    gselect* g = gc->selector;
    if (!g) return;
    kqvo_spin_guard sel(g->sel.lock);
    if (gselect_signal(g, g->sel.waiters, 0)) kqvo_cv_broadcast(&g->sel.wake);
}

}  // namespace qvo::driver

#include "driver/ctrl/channel_threads.h"

#include <mutex>

#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/channel_watchdog.h"
#include "driver/ctrl/channel_work.h"
#include "driver/ctrl/ctrl_params.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/port/kqvo_thread.h"

namespace qvo::driver {

namespace {

std::uint64_t worker_sleep_us = 1000000;

bool test_and_clear(nand_dev* nd, std::uint32_t bit) { return (nd->channel_flags.fetch_and(~bit) & bit) != 0; }

// Drains the primary ring while it has records and the drain makes
// progress, then lets its interrupt through again.
void primary_ring_drain(nand_dev* nd)
{
    intr_ring* ring = &nd->intr[nd->primary_ring < 16 ? nd->primary_ring : 0];
    if (!ring->base)
        return;
    for (;;) {
        if (intr_ring_peek(*ring) == ring_empty)
            break;
        int rc = intr_ring_drain(ring);
        if (rc == 0)
            break;
    }
    if (!(ring->flags.load() & ring_unmasked))
        intr_ring_rearm(ring);
}

// Lost bus and stuck requests, at most once every ten seconds.
void ten_second_checks(nand_dev* nd, std::uint64_t now)
{
    lost_bus_check(nd);
    if (watchdog_pass(nd, now, false)) {
        // Records waiting in a ring may be the completions the watchdog
        // misses: drain them and look again at the next check.
        if (channel_rings_unread(nd))
            intr_ring_poll_all(nd);
        else if (watchdog_pass(nd, now, true))
            channel_fail_ex(nd, true, fail_reason_stuck);
    }
    nd->threads.last_check_us.store(now);
}

}  // namespace

void channel_worker_nap_for_test(std::uint64_t us) { worker_sleep_us = us; }

bool channel_rings_unread(nand_dev* nd)
{
    for (auto& ring : nd->intr)
        if (ring.base && intr_ring_peek(ring) != ring_empty)
            return true;
    return false;
}

int channel_worker_needed(nand_dev* nd)
{
    const channel_thread_state& st = nd->threads;
    if (nd->channel_flags.load() & (chan_stop | chan_needs_issue | chan_needs_completion | chan_selection))
        return 1;
    int state = nd->channel_state.load();
    if (state != st.last_state.load())
        return 1;
    if (state != channel_state_failed && kqvo_get_usecs() - st.last_check_us.load() >= channel_check_period_us)
        return 1;
    return 0;
}

void channel_wake_worker(nand_dev* nd)
{
    if ((nd->channel_flags.load() & chan_worker_awake) || !channel_worker_needed(nd))
        return;
    channel_thread_state& st = nd->threads;
    st.worker_lock.acquire();
    kqvo_cv_broadcast(&st.worker_queue);
    st.worker_lock.release();
}

void channel_request_issue(nand_dev* nd)
{
    if (channel_work_current().pending_count(nd) > 0)
        nd->channel_flags.fetch_or(chan_needs_issue);
    channel_wake_worker(nd);
}

void channel_issue_pending(nand_dev* nd, bool force)
{
    const channel_work& work = channel_work_current();
    channel_thread_state& st = nd->threads;
    if (nd->channel_state.load() == channel_state_failed) {
        if (force)
            channel_fail_requests(nd);
        return;
    }
    if (!(nd->channel_flags.load() & chan_needs_issue) && work.pending_count(nd) <= 0)
        return;
    std::unique_lock lock(st.submit_lock, std::defer_lock);
    if (force)
        lock.lock();
    else if (!lock.try_lock()) {
        channel_wake_worker(nd);
        return;
    }
    bool asked = test_and_clear(nd, chan_needs_issue);
    if (asked || work.pending_count(nd) > 0)
        work.issue_loop(nd);
    if (!(nd->channel_flags.load() & chan_group_partial) && test_and_clear(nd, chan_needs_flush))
        work.write_close(nd);
    work.flush_progress(nd);
    lock.unlock();
    if (!force)
        channel_wake_worker(nd);
}

void channel_service_pass(nand_dev* nd, bool force)
{
    channel_thread_state& st = nd->threads;
    if (force) {
        const channel_work& work = channel_work_current();
        int state = nd->channel_state.load();
        if (state != st.last_state.load()) {
            work.state_changed(nd, state);
            st.last_state.store(state);
        }
        if (test_and_clear(nd, chan_needs_completion))
            work.complete_pass(nd);
        std::uint64_t now = kqvo_get_usecs();
        if (nd->channel_state.load() != channel_state_failed && now - st.last_check_us.load() >= channel_check_period_us)
            ten_second_checks(nd, now);
        primary_ring_drain(nd);
    }
    channel_issue_pending(nd, force);
}

int channel_worker_thread(void* nand_device)
{
    auto* nd = static_cast<nand_dev*>(nand_device);
    channel_thread_state& st = nd->threads;
    nd->channel_flags.fetch_or(chan_worker_awake);
    while (!(nd->channel_flags.load() & chan_stop)) {
        if ((nd->channel_flags.load() & chan_worker_awake) && !channel_worker_needed(nd)) {
            st.worker_lock.acquire();
            // Wakers skip the broadcast while the awake bit is set, so it is
            // cleared before the last look at the work.
            nd->channel_flags.fetch_and(~chan_worker_awake);
            while (!channel_worker_needed(nd)) {
                int woken = kqvo_cv_timedwait(&st.worker_queue, &st.worker_lock, worker_sleep_us, false);
                if (woken != 1)
                    break;
            }
            nd->channel_flags.fetch_or(chan_worker_awake);
            st.worker_lock.release();
        }
        if (nd->channel_flags.load() & chan_stop)
            break;
        if (test_and_clear(nd, chan_selection))
            channel_work_current().selection_work(nd);
        channel_service_pass(nd, true);
    }
    st.poll_lock.acquire();
    nd->channel_flags.fetch_or(chan_worker_exited);
    kqvo_cv_broadcast(&st.poll_queue);
    st.poll_lock.release();
    return 0;
}

int channel_poll_thread(void* nand_device)
{
    auto* nd = static_cast<nand_dev*>(nand_device);
    channel_thread_state& st = nd->threads;
    std::uint64_t period_us = std::uint64_t{ctrl_params_current().completion_poll_ms} * 1000;
    while (!(nd->channel_flags.load() & chan_stop)) {
        st.poll_lock.acquire();
        kqvo_cv_timedwait(&st.poll_queue, &st.poll_lock, period_us, false);
        st.poll_lock.release();
        if (nd->channel_flags.load() & chan_stop)
            break;
        if (channel_rings_unread(nd))
            intr_ring_poll_all(nd);
        // The drain and the failure path mark work for the worker without
        // waking it; the poller passes it on.
        channel_wake_worker(nd);
    }
    st.poll_lock.acquire();
    nd->channel_flags.fetch_or(chan_poller_exited);
    kqvo_cv_broadcast(&st.poll_queue);
    st.poll_lock.release();
    return 0;
}

}  // namespace qvo::driver

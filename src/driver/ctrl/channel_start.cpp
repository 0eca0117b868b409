// Channel start and stop: the threads of a started channel (monitoring,
// worker, poller), the check for an error interrupt that came in while the
// channel was configured, the priming of the write path, and the stop that
// waits for the threads before the channel is quiesced and its engines are
// switched off.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "driver/ctrl/channel.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/channel_quiesce.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/channel_work.h"
#include "driver/ctrl/ctrl_params.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/ctrl/pipeline_hooks.h"
#include "driver/ctrl/smp_sensors.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_thread.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t both_exited = chan_worker_exited | chan_poller_exited;
constexpr unsigned stop_passes = 302;
constexpr std::uint32_t prime_interrupt = 1u << 22;

std::uint64_t stop_slice_us = 100000;

const char* probe_name(nand_dev* nd) {
    return nd->pipeline ? nd->pipeline->control_name : nd->name;
}

// Starts one channel thread: 0 or the porting layer's error (which it has
// logged). A thread that cannot start counts as exited, so that the stop
// does not wait 30 s for a thread that never ran.
int thread_start(nand_dev* nd, kqvo_thread_proc body, std::uint32_t exited_bit, const char* role) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%s", probe_name(nd), role);
    nd->channel_flags.fetch_and(~exited_bit);
    int rc = kqvo_kthread_create(body, nd, nd, name);
    if (rc != 0) nd->channel_flags.fetch_or(exited_bit);
    return rc;
}

bool worker_wake_due(nand_dev* nd) {
    std::uint32_t flags = nd->channel_flags.load();
    if (flags & chan_worker_awake) return false;
    if (flags & (chan_stop | chan_needs_issue | chan_needs_completion | chan_selection))
        return true;
    int state = nd->channel_state.load();
    if (state != nd->threads.last_state.load()) return true;
    return state != channel_state_failed &&
           kqvo_get_usecs() - nd->threads.last_activity_us.load() > channel_check_period_us;
}

// Waits for both exit bits, in slices; false when a slice timed out.
bool exit_wait(nand_dev* nd) {
    channel_thread_state& st = nd->threads;
    bool done = true;
    st.poll_lock.acquire();
    kqvo_cv_broadcast(&st.poll_queue);  // the poller sleeps here
    while ((nd->channel_flags.load() & both_exited) != both_exited) {
        if (kqvo_cv_timedwait(&st.poll_queue, &st.poll_lock, stop_slice_us, false) != 1) {
            done = (nd->channel_flags.load() & both_exited) == both_exited;
            break;
        }
    }
    st.poll_lock.release();
    return done;
}

}  // namespace

void channel_stop_slice_for_test(std::uint64_t us) {
    stop_slice_us = us;
}

int channel_start(nand_dev* nd) {
    channel_thread_state& st = nd->threads;
    for (unsigned q = 0; q < nd->queues_in_use; ++q) ctrl_queue_write(nd->regs, q, qreg_start, 0);
    smp_thread_start(nd);

    std::uint64_t now = kqvo_get_usecs();
    st.last_check_us.store(now);
    st.last_activity_us.store(now);
    st.last_state.store(nd->channel_state.load());
    nd->channel_flags.fetch_and(~chan_stop);
    nd->channel_flags.fetch_or(both_exited);
    int worker = thread_start(nd, channel_worker_thread, chan_worker_exited, "worker");
    // Without the poller the worker still drains the rings on its passes.
    if (ctrl_params_current().completion_poll_ms != 0)
        thread_start(nd, channel_poll_thread, chan_poller_exited, "poll");
    st.started = true;
    // Nothing would issue a request without the worker: priming would wait
    // for ever.
    if (worker != 0) {
        channel_stop(nd);
        return worker;
    }

    // A failure raised while the channel was configured was only queued;
    // it makes the start fail now.
    std::uint32_t before =
        nd->failure_flags.fetch_and(~(fail_flag_configuring | fail_flag_queued | fail_flag_dump));
    if (before & fail_flag_queued) {
        ctrl_print(ctrl_error,
                   "%s: Failing Channel due to error interrupt during initialization.\n", nd->name);
        channel_stop(nd);
        return -KQVO_ECHANNEL_FAILED;
    }
    if (int rc = channel_prime_write_path(nd); rc != 0) {
        channel_stop(nd);
        return rc;
    }
    // The LEB map names the removed blocks and retired pads; without it the
    // map stays absent and attach and format refuse the card.
    if (ctrl_params_current().tarvex_load_eb_map && pipeline_hooks_current().media_data_load)
        pipeline_hooks_current().media_data_load(nd);
    if (nd->config.powercut_enabled) {
        ctrl_reg_write(nd->regs, reg_powercut_mask, 0xFFFFFFFF);
        ctrl_reg_write(nd->regs, reg_powercut_enable, 1);
    }
    return 0;
}

void channel_stop(nand_dev* nd) {
    channel_thread_state& st = nd->threads;
    nd->channel_flags.fetch_or(chan_stop);
    smp_thread_stop(nd);
    if (!st.started) nd->channel_flags.fetch_or(both_exited);
    for (unsigned pass = 0; pass < stop_passes; ++pass) {
        if ((nd->channel_flags.load() & both_exited) == both_exited) break;
        if (worker_wake_due(nd)) {
            st.worker_lock.acquire();
            kqvo_cv_broadcast(&st.worker_queue);
            st.worker_lock.release();
        }
        exit_wait(nd);
    }
    std::uint32_t flags = nd->channel_flags.load();
    if (!(flags & chan_worker_exited))
        ctrl_print(ctrl_error, "%s: Timed out waiting for WORKER1 to exit\n", nd->name);
    if (!(flags & chan_poller_exited))
        ctrl_print(ctrl_error, "%s: Timed out waiting for POLLER to exit\n", nd->name);
    if ((flags & both_exited) == both_exited) st.started = false;
    bool minimal = nd->pipeline && (nd->pipeline->minimal_mode_flags & 1);
    if (!minimal && nd->channel_state.load() != channel_state_failed) channel_quiesce(nd);
    ctrl_engines_off(nd);
}

int channel_prime_write_path(nand_dev* nd) {
    const channel_work& work = channel_work_current();
    std::int64_t found = work.mapped_block_last(nd);
    if (found < 0) {
        ctrl_print(ctrl_error, "%s: cannot find any mapped EBs\n", nd->name);
        return -EINVAL;
    }
    auto block = static_cast<std::uint32_t>(found);
    std::uint8_t remembered = work.block_erase_state(nd, block);
    // What the pages carry does not matter; only that they are programmed.
    // The buffer holds a whole page by either account of its size.
    std::uint32_t page_bytes = std::max<std::uint32_t>({nd->page_size, work.page_bytes(nd), 1});
    auto* buffer = new (std::nothrow) std::uint8_t[page_bytes];
    if (!buffer) {
        ctrl_print(ctrl_error, "%s: out of memory (page_buffer).\n", nd->name);
        return -ENOMEM;
    }
    ctrl_reg_write(nd->regs, reg_prime_mask, 0);
    intr_mask_set(nd, prime_interrupt);
    nd->threads.priming.store(true);

    int rc = 0;
    std::int64_t target = ctrl_reg_read(nd->regs, reg_buffer_depth);
    std::uint32_t banks = nd->banks ? nd->banks : 1;
    for (std::uint32_t page = 0; target > 0; ++page) {
        // A block has no page past its last: the target cannot be met.
        if (nd->pages_per_block && page >= nd->pages_per_block) {
            rc = -EAGAIN;
            break;
        }
        if (work.program_page(nd, block, page, buffer) != 0) {
            rc = -EAGAIN;
            break;
        }
        std::uint32_t counted = work.bank_page_count(nd, block, page % banks);
        target -= counted ? counted : 1;
    }
    std::uint8_t now_state = work.block_erase_state(nd, block);
    work.block_prime_done(nd, block, (now_state < remembered || now_state == 7) ? remembered : 0);

    const pipeline_hooks& pipeline = pipeline_hooks_current();
    while (pipeline.requests_pending(nd) > 0 && nd->channel_state.load() != channel_state_failed)
        ctrl_delay_us(1000);

    ctrl_reg_write(nd->regs, reg_prime_mask, 0xFFFFFFFF);
    intr_mask_clear(nd, prime_interrupt);
    nd->threads.priming.store(false);
    delete[] buffer;
    return rc;
}

}  // namespace qvo::driver

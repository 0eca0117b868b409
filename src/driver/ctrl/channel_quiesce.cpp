#include "driver/ctrl/channel_quiesce.h"

#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/ctrl/pipeline_hooks.h"

namespace qvo::driver {

void channel_quiesce(nand_dev* nd)
{
    const pipeline_hooks& pipeline = pipeline_hooks_current();
    if (nd->channel_state.load() != channel_state_failed) {
        while (pipeline.requests_pending(nd) > 0) {
            ctrl_delay_us(1000);
            if (intr_rings_pending(nd))
                intr_ring_poll_all(nd);
            // The channel's worker has stopped (or may be busy elsewhere):
            // its pass issues what waits, finishes what completed and, for
            // a request that never completes, lets the watchdog fail the
            // channel, which ends this wait.
            channel_service_pass(nd, true);
            if (nd->channel_state.load() == channel_state_failed)
                break;
        }
    }
    // Without the pipeline there is nothing open to close (-95).
    pipeline.submit_close(nd);
    pipeline.flush_wait(nd);
}

void ctrl_engines_off(nand_dev* nd)
{
    {
        std::lock_guard lock(nd->mask_lock);
        ctrl_reg_write(nd->regs, reg_interrupt_mask, 0xFFFFFFFF);
        ctrl_reg_write(nd->regs, reg_error_mask, 0xFFFFFFFF);
    }
    pipeline_hooks_current().engine_reset(nd);
    for (unsigned q = 0; q < nd->hardware_queues; ++q)
        ctrl_queue_write(nd->regs, q, qreg_kick, 1);
}

}  // namespace qvo::driver

#include "driver/ctrl/channel_fail.h"

#include <cerrno>

#include "driver/ctrl/channel_configure.h"
#include "driver/ctrl/channel_quiesce.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"

namespace qvo::driver {

void channel_fail_ex(nand_dev* nd, bool dump, std::uint32_t reason)
{
    if (nd->failure_flags.load() & fail_flag_configuring) {
        ctrl_print(ctrl_error, "%s: queueing channel failure.\n", nd->name);
        nd->failure_flags.fetch_or(fail_flag_queued | (dump ? fail_flag_dump : 0));
        return;
    }
    int state = nd->channel_state.load();
    while (state != channel_state_failed) {
        if (nd->channel_state.compare_exchange_weak(state, channel_state_failed)) {
            // The register dump itself is taken by the diagnostic code; here
            // the failure is announced either way.
            ctrl_print(ctrl_error, "%s: Failing channel.\n", nd->name);
            nd->failure_reason.store(reason);
            nd->channel_wakeups.fetch_add(1);
            // The worker reports the state change and fails what is
            // outstanding.
            channel_wake_worker(nd);
            return;
        }
    }
}

void channel_fail(nand_dev* nd, std::uint32_t reason) { channel_fail_ex(nd, false, reason); }

int channel_restart(nand_dev* nd) {
    // A failed channel's worker is failing what was outstanding and no
    // longer drains the banks' replies that a configuration waits for: it is
    // not configured again here.
    if (nd->channel_state.load() == channel_state_failed) return -EIO;
    channel_quiesce(nd);
    int rc = channel_configure(nd);
    if (rc != 0) {
        channel_fail_ex(nd, true, fail_reason_reconfigure);
        return rc;
    }
    nd->channel_state.store(channel_state_running);
    nd->channel_wakeups.fetch_add(1);
    channel_wake_worker(nd);
    return 0;
}

void lost_bus_check(nand_dev* nd)
{
    pipeline_dev* pd = nd->pipeline;
    if (!pd || pd->bus_present != 1 || ctrl_reg_read(nd->regs, reg_build_word) != 0xFFFFFFFF)
        return;
    ctrl_print(ctrl_error, "%s: Detected lost bus enumeration.\n", nd->name);
    pd->bus_present = 0;
    channel_fail_ex(nd, true, fail_reason_lost_bus);
}

}  // namespace qvo::driver

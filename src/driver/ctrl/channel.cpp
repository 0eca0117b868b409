#include "driver/ctrl/channel.h"

#include <algorithm>
#include <cerrno>

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/channel_configure.h"
#include "driver/ctrl/channel_queues.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/dma_engine.h"
#include "driver/ctrl/pipeline_ops.h"
#include "driver/ctrl/voltage_alarm.h"
#include "driver/port/kqvo_errno.h"
#include "platform/kernel/cpu.h"
#include "platform/kernel/framework.h"

namespace qvo::driver {

namespace {

constexpr std::size_t command_queue_bytes = 0x20000 * 8;

// Gives each ring's bus address to its hardware queue.
void rings_program(nand_dev* nd) {
    for (unsigned q = 0; q < nd->rings.size(); ++q) {
        ctrl_queue_write(nd->regs, q, ring_base_low, static_cast<std::uint32_t>(nd->intr[q].bus));
        ctrl_queue_write(nd->regs, q, ring_base_high,
                         static_cast<std::uint32_t>(nd->intr[q].bus >> 32));
    }
}

// The power monitor and thermal monitoring are set up by their own
// services, which this channel does not have yet: the calls stay here, in
// their place in the bring-up order, and do nothing.
void power_monitor_setup(nand_dev*) {}
void thermal_setup(nand_dev*) {}

// The controller's counters as they stand when the channel comes up, then
// the controller told to start counting afresh.
void counter_snapshot(nand_dev* nd) {
    for (unsigned i = 0; i < counter_count; ++i)
        nd->config.counter_snapshot[i] = ctrl_reg_read(nd->regs, reg_counters + 4 * i);
    ctrl_reg_write(nd->regs, reg_counter_restart, 1);
}

}  // namespace

int channel_init(nand_dev* nd) {
    if (fpga_voltage_check(nd) != 0) return -KQVO_EHARDWARE;
    std::uint64_t bus = 0;
    nd->command_queue = qvo::kernel::dma_common_buffer_alloc(command_queue_bytes, &bus);
    nd->command_queue_bus = bus;
    if (!nd->command_queue) {
        ctrl_print(ctrl_error, "%s: failed to allocate hardware command queue\n", nd->name);
        return -ENOMEM;
    }
    if (int rc = channel_queues_init(nd, nd->pipeline ? nd->pipeline->name : nullptr); rc != 0)
        return rc;
    if (nd->pipeline && (nd->pipeline->minimal_mode_flags & 1)) return 0;
    if (int rc = intr_ring_alloc(nd); rc != 0) return rc;
    alarm_thresholds_program(nd);
    rings_program(nd);
    ctrl_cmd_queue_program(nd, true);
    ctrl_queues_start(nd);
    if (int rc = pipeline_hooks_current().nand_queues_init(nd); rc != 0) return rc;
    if (int rc = channel_configure(nd); rc < 0) return rc;
    if (int rc = pipeline_hooks_current().nand_dev_eb_init(nd); rc < 0) {
        if (nd->pipeline) nd->pipeline->minimal_mode_flags |= 1;
        return rc;
    }
    nd->config.init_progress |= 1;
    if (int rc = pipeline_hooks_current().nand_requests_init(nd); rc != 0) {
        ctrl_print(ctrl_error, "%s: request allocator failed\n", nd->name);
        return rc;
    }
    nd->config.init_progress |= 2;
    nd->config.timing_words[0] = ctrl_reg_read(nd->regs, reg_time_program);
    nd->config.timing_words[1] = ctrl_reg_read(nd->regs, reg_time_read);
    nd->config.timing_words[2] = ctrl_reg_read(nd->regs, reg_time_erase);
    power_monitor_setup(nd);
    thermal_setup(nd);
    counter_snapshot(nd);
    if (int rc = pipeline_hooks_current().retry_map_alloc(nd); rc != 0) return rc;
    nd->config.pages_4k_per_page = (nd->page_size + 4095) / 4096;
    return 0;
}

void channel_teardown(nand_dev* nd) {
    // The engine stops taking queue slots before the queue and the rings go.
    ctrl_engine_reset(nd);
    pipeline_hooks_current().retry_map_free(nd);
    // The controller must not write into a ring after its memory is gone.
    for (unsigned q = 0; q < nd->rings.size(); ++q) {
        if (nd->regs.write32) {
            ctrl_queue_write(nd->regs, q, ring_base_low, 0);
            ctrl_queue_write(nd->regs, q, ring_base_high, 0);
        }
    }
    intr_ring_free(nd);
    if (nd->command_queue) {
        if (nd->regs.write32) ctrl_cmd_queue_program(nd, false);
        qvo::kernel::dma_common_buffer_free(nd->command_queue);
    }
    nd->command_queue_bus = 0;
    nd->command_queue = nullptr;
    channel_queues_free(nd);
    nd->cpu_rings.clear();
}

}  // namespace qvo::driver

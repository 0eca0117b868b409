#include "driver/ctrl/ctrl_reset.h"

#include "driver/ctrl/ctrl_params.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/smp_discover.h"

namespace qvo::driver {

unsigned ctrl_hardware_queue_count(const ctrl_regs& regs) {
    if (!ctrl_params_current().enable_multq_at_load || (ctrl_reg_read(regs, reg_hardware_code) & hardware_code_state_mask) != hardware_code_multi_queue)
        return 1;
    unsigned field = (ctrl_reg_read(regs, reg_configuration) >> config_queue_count_shift) & config_queue_count_mask;
    return field == 0 ? 16 : field;
}

unsigned ctrl_reset_queues(const ctrl_regs& regs) {
    unsigned slots = 1;
    if ((ctrl_reg_read(regs, reg_hardware_code) & hardware_code_state_mask) == hardware_code_multi_queue) {
        unsigned field = (ctrl_reg_read(regs, reg_configuration) >> config_queue_count_shift) & config_queue_count_mask;
        slots = field ? field : 16;
    }
    for (unsigned i = 0; i < slots; ++i) {
        ctrl_queue_write(regs, i, qreg_kick, 1);
        ctrl_queue_write(regs, i, qreg_control, 2);
    }
    return slots;
}

void ctrl_hw_lock_and_reset(const ctrl_regs& regs, const char* name, unsigned hardware_queues) {
    if (ctrl_reg_read(regs, reg_reset_status) & 1) {
        ctrl_print(ctrl_info, "%s: incomplete reset detected - flushing.\n", name);
        ctrl_reg_write(regs, reg_reset_flush, 1);
        ctrl_delay_us(10000);
        ctrl_reg_write(regs, reg_reset_flush, 0);
    }
    if (ctrl_reg_read(regs, reg_fw_version) >= firmware_min) {
        ctrl_reg_write(regs, reg_hardware_lock, 1);
        if (ctrl_reg_read(regs, reg_hardware_lock) != 1) {
            ctrl_print(ctrl_info, "%s: waiting for hardware lock...\n", name);
            // The owner may hold the lock for as long as it needs; only a
            // card that left the bus ends the wait early.
            for (;;) {
                if (ctrl_reg_read(regs, reg_build_word) == 0xFFFFFFFF) {
                    ctrl_print(
                        ctrl_error,
                        "%s: Detected lost bus enumeration while waiting for hardware lock.\n",
                        name);
                    break;
                }
                ctrl_reg_write(regs, reg_hardware_lock, 1);
                if (ctrl_reg_read(regs, reg_hardware_lock) == 1) {
                    ctrl_print(ctrl_info, "%s: hardware lock obtained.\n", name);
                    break;
                }
            }
        }
    }
    ctrl_reg_write(regs, reg_control, control_reset);
    ctrl_reg_write(regs, reg_control, 0);
    ctrl_delay_us(10000);
    ctrl_reg_write(regs, reg_powercut_enable, 0);
    ctrl_reg_write(regs, reg_control, control_queue_setup);
    std::uint32_t rx_mode = ctrl_params_current().use_large_pcie_rx_buffer ? 0 : 0x800000;
    for (unsigned q = 0; q < hardware_queues; ++q) {
        ctrl_queue_write(regs, q, qreg_reset, 0x80000000);
        ctrl_queue_write(regs, q, qreg_reset, 0);
        ctrl_queue_write(regs, q, qreg_receive_mode, rx_mode);
        ctrl_queue_write(regs, q, qreg_control, 2);
    }
    ctrl_reg_write(regs, reg_control, 0);
    ctrl_delay_us(10000);
}

}  // namespace qvo::driver

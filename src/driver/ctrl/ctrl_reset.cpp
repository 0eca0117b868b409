#include "driver/ctrl/ctrl_reset.h"

#include "driver/ctrl/ctrl_params.h"
#include "driver/ctrl/ctrl_print.h"

namespace qvo::driver {

unsigned ctrl_hardware_queue_count(const ctrl_regs& regs) {
    if (!ctrl_params_current().enable_multq_at_load || (ctrl_reg_read(regs, 0x1200) & 0x7F) != 7)
        return 1;
    unsigned field = (ctrl_reg_read(regs, 0x1238) >> 8) & 0xF;
    return field == 0 ? 16 : field;
}

unsigned ctrl_reset_queues(const ctrl_regs& regs) {
    unsigned slots = 1;
    if ((ctrl_reg_read(regs, 0x1200) & 0x7F) == 7) {
        unsigned field = (ctrl_reg_read(regs, 0x1238) >> 8) & 0xF;
        slots = field ? field : 16;
    }
    for (unsigned i = 0; i < slots; ++i) {
        ctrl_queue_write(regs, i, 0x64, 1);
        ctrl_queue_write(regs, i, 0x00, 2);
    }
    return slots;
}

void ctrl_hw_lock_and_reset(const ctrl_regs& regs, const char* name, unsigned hardware_queues) {
    if (ctrl_reg_read(regs, 0x2044) & 1) {
        ctrl_print(ctrl_info, "%s: incomplete reset detected - flushing.\n", name);
        ctrl_reg_write(regs, 0x139C, 1);
        ctrl_delay_us(10000);
        ctrl_reg_write(regs, 0x139C, 0);
    }
    if (ctrl_reg_read(regs, 0x1208) >= 0x801C02) {
        ctrl_reg_write(regs, 0x10D8, 1);
        if (ctrl_reg_read(regs, 0x10D8) != 1) {
            ctrl_print(ctrl_info, "%s: waiting for hardware lock...\n", name);
            // The owner may hold the lock for as long as it needs; only a
            // card that left the bus ends the wait early.
            for (;;) {
                if (ctrl_reg_read(regs, 0x120C) == 0xFFFFFFFF) {
                    ctrl_print(
                        ctrl_error,
                        "%s: Detected lost bus enumeration while waiting for hardware lock.\n",
                        name);
                    break;
                }
                ctrl_reg_write(regs, 0x10D8, 1);
                if (ctrl_reg_read(regs, 0x10D8) == 1) {
                    ctrl_print(ctrl_info, "%s: hardware lock obtained.\n", name);
                    break;
                }
            }
        }
    }
    ctrl_reg_write(regs, 0x1000, 0xFFFFFFFF);
    ctrl_reg_write(regs, 0x1000, 0);
    ctrl_delay_us(10000);
    ctrl_reg_write(regs, 0x1388, 0);
    ctrl_reg_write(regs, 0x1000, 1);
    std::uint32_t rx_mode = ctrl_params_current().use_large_pcie_rx_buffer ? 0 : 0x800000;
    for (unsigned q = 0; q < hardware_queues; ++q) {
        ctrl_queue_write(regs, q, 8, 0x80000000);
        ctrl_queue_write(regs, q, 8, 0);
        ctrl_queue_write(regs, q, 4, rx_mode);
        ctrl_queue_write(regs, q, 0, 2);
    }
    ctrl_reg_write(regs, 0x1000, 0);
    ctrl_delay_us(10000);
}

}  // namespace qvo::driver

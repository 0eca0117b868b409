#include "driver/ctrl/dma_engine.h"

#include <atomic>

#include "driver/ctrl/ctrl_print.h"

namespace qvo::driver {

namespace {

constexpr unsigned long wait_us = 10000;

// Waits while the register reads with any of `bits`, at most 10 times.
void wait_while(nand_dev* nd, std::uint32_t reg, std::uint32_t bits) {
    for (unsigned waits = 0; waits < dma_max_waits && (ctrl_reg_read(nd->regs, reg) & bits);
         ++waits)
        ctrl_delay_us(wait_us);
}

}  // namespace

void ctrl_queues_start(nand_dev* nd) {
    for (std::uint32_t reg : dma_control_registers) ctrl_reg_write(nd->regs, reg, dma_start);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    nd->engine.queues_started = 1;
}

int ctrl_engine_reset(nand_dev* nd) {
    if (!nd->engine.queues_started || !nd->regs.write32) return 0;
    for (std::uint32_t reg : dma_control_registers) {
        ctrl_reg_write(nd->regs, reg, dma_stop);
        wait_while(nd, reg, dma_busy_bits);
        ctrl_reg_write(nd->regs, reg, dma_reset);
        wait_while(nd, reg, dma_reset);
        ctrl_reg_write(nd->regs, reg, 0);
    }
    nd->engine.queues_started = 0;
    return 0;
}

}  // namespace qvo::driver

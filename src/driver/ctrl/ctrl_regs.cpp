#include "driver/ctrl/ctrl_regs.h"

#include <atomic>

#include "platform/kernel/framework.h"

namespace qvo::driver {

namespace {

std::uint32_t window_read(void* context, std::uint64_t offset)
{
    return qvo::kernel::mmio_read32(static_cast<qvo::kernel::register_window*>(context), offset);
}

void window_write(void* context, std::uint64_t offset, std::uint32_t value)
{
    qvo::kernel::mmio_write32(static_cast<qvo::kernel::register_window*>(context), offset, value);
}

}  // namespace

ctrl_regs ctrl_regs_over_window(qvo::kernel::register_window* window)
{
    return ctrl_regs{window, window_read, window_write};
}

std::uint32_t ctrl_reg_read(const ctrl_regs& regs, std::uint32_t offset)
{
    return regs.read32(regs.context, ctrl_register_block + offset);
}

void ctrl_reg_write(const ctrl_regs& regs, std::uint32_t offset, std::uint32_t value)
{
    regs.write32(regs.context, ctrl_register_block + offset, value);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void ctrl_reg_set_bits(const ctrl_regs& regs, std::uint32_t offset, std::uint32_t bits)
{
    ctrl_reg_write(regs, offset, ctrl_reg_read(regs, offset) | bits);
}

void ctrl_reg_clear_bits(const ctrl_regs& regs, std::uint32_t offset, std::uint32_t bits)
{
    ctrl_reg_write(regs, offset, ctrl_reg_read(regs, offset) & ~bits);
}

void ctrl_queue_write(const ctrl_regs& regs, unsigned queue, std::uint32_t byte_offset, std::uint32_t value)
{
    regs.write32(regs.context, ctrl_queue_block + ctrl_queue_block_size * queue + byte_offset, value);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace qvo::driver

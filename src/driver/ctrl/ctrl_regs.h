// Register access of controller management: one card's BAR 0 as the
// controller sees it. The register block starts 0x8000 into the BAR (all
// register offsets of controller management are relative to it), the
// hardware queue blocks 0x4000 into it, 512 bytes each.
//
// Every register write is followed by a full memory barrier. The record holds
// a plain function table so that the driver reads a mapped window in the host
// and tests can read a simulated card directly (tests/driver/support).
//
// Thread safety: the functions are as safe as the window under them; the
// simulated card serialises its own accesses.
#pragma once

#include <cstdint>

namespace qvo::kernel {
struct register_window;
}  // namespace qvo::kernel

namespace qvo::driver {

inline constexpr std::uint64_t ctrl_register_block = 0x8000;
inline constexpr std::uint64_t ctrl_queue_block = 0x4000;
inline constexpr std::uint64_t ctrl_queue_block_size = 512;

struct ctrl_regs {
    void* context = nullptr;
    std::uint32_t (*read32)(void* context, std::uint64_t bar_offset) = nullptr;
    void (*write32)(void* context, std::uint64_t bar_offset, std::uint32_t value) = nullptr;
};

// Access through a window mapped by the kernel stand-in.
ctrl_regs ctrl_regs_over_window(qvo::kernel::register_window* window);

// REQUIRES: regs has both functions.
std::uint32_t ctrl_reg_read(const ctrl_regs& regs, std::uint32_t offset);
void ctrl_reg_write(const ctrl_regs& regs, std::uint32_t offset, std::uint32_t value);
// Read-modify-write helpers for the bit registers (two-wire bus, masks).
void ctrl_reg_set_bits(const ctrl_regs& regs, std::uint32_t offset, std::uint32_t bits);
void ctrl_reg_clear_bits(const ctrl_regs& regs, std::uint32_t offset, std::uint32_t bits);
// Word `word` (byte offset / 4) of hardware queue `queue`'s register block.
void ctrl_queue_write(const ctrl_regs& regs, unsigned queue, std::uint32_t byte_offset, std::uint32_t value);

}  // namespace qvo::driver

// The card's register window: register reads and writes through the driver,
// the NOR flash behind its address and data registers, and the card's
// hardware semaphore that keeps other processes off the window.
//
// Thread safety: a window belongs to one device handle and its thread.
#pragma once

#include <cstdint>

namespace kbl {

struct nor_window {
    std::int32_t handle = -1;               // the control device the requests go to
    std::uint32_t register_base = 0x8000;   // registers sit this far above the window
};

inline constexpr std::uint32_t default_hw_lease = 19535000;

// The NOR window's registers (offsets in the controller block): data (a read
// gives the word of the last read cycle in bits 16-31), word address, and
// cycle control (3 strobes a write cycle, 5 a read cycle, 1 ends one).
inline constexpr std::uint32_t nor_data_register = 0x10A0;
inline constexpr std::uint32_t nor_address_register = 0x10A4;
inline constexpr std::uint32_t nor_control_register = 0x10A8;

std::uint32_t window_read(const nor_window& w, std::uint32_t offset);
void window_write(const nor_window& w, std::uint32_t offset, std::uint32_t value);
// Reads `length` bytes of NOR flash from byte address `address`, one 16-bit
// word at a time.
void nor_read_words(const nor_window& w, std::uint32_t address, std::uint8_t* out, std::uint32_t length);
// Zeroes the NOR address and control registers.
void nor_clear_address_window(const nor_window& w);
// 0 when `owner` now holds the semaphore (with the lease; 0 means the default), else 1.
int take_hw_semaphore(const nor_window& w, std::uint32_t owner, std::uint32_t lease);
// Frees the semaphore when `owner` holds it.
void release_hw_semaphore(const nor_window& w, std::uint32_t owner);
// True when the card has a hardware semaphore at all.
bool has_hw_semaphore(const nor_window& w);

}  // namespace kbl

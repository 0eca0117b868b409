// Data blocks of the controller by a 16-byte key, and the monitor record
// that tells user programs the keys of the card's information areas.
//
// Key layout (little-endian): u32 at 0 the area number, bytes 4-11 the
// bus path hops, u32 at 12 the lookup: 0 reads the 1 KiB management memory
// whose two-wire address byte is the area number; 1 to 8 is the length of
// the bus path of a management processor, and the area number is the
// manufacturing data record on that node. Any other key finds nothing.
//
// A data block is 1,032 bytes: u16 data length (1,024), six zero bytes,
// then the 1,024 data bytes.
//
// Monitor record: eighteen u64 counters. Counters 2-3 hold the key of the
// adapter's manufacturing data record and counters 6-7 the key of the
// controller's first record (product, capacities), both 0 when the card has
// no such record; the controller keeps no other counters, so those read 0.
//
// Thread safety: the lookup reads records through the cached management
// pages (their own lock) or the two-wire bus (its own lock); the monitor
// record is written once by discovery, before the control device opens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

inline constexpr std::size_t data_block_key_bytes = 16;
inline constexpr std::size_t data_block_bytes = 1032;

// The key naming a manufacturing data record; all zero for a locator that
// names nothing.
void data_block_key(const mid_locator& locator, std::uint8_t (&key)[data_block_key_bytes]);

// Fills `block` and answers true when the key names a readable block.
bool data_block_lookup(nand_dev* nd, const std::uint8_t (&key)[data_block_key_bytes],
                       std::uint8_t (&block)[data_block_bytes]);

// Sets the monitor record from the manufacturing data locators.
void monitor_record_fill(nand_dev* nd);

}  // namespace qvo::driver

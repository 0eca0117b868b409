// The controller memory window: 16-bit indirect reads of controller memory
// (word address to 0x10A4, nine strobes of 5 to 0x10A8, data in the upper
// half of 0x10A0, then 1 to 0x10A8), guarded on newer controllers by the
// hardware semaphore 0x10D8; and the board information block at
// 0x1F10000.
//
// REQUIRES: callers do not overlap on one card (bring-up and management
// requests), as on older controllers nothing else serialises the window.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

std::uint16_t ctrl_window_read16(nand_dev* nd, std::uint32_t address);
// True when the window may be used; false when the channel has failed.
bool ctrl_window_acquire(nand_dev* nd);
// 0 or -5. Reads `length` bytes, low byte of each word first; the last byte
// of an odd length is the low byte of its word.
int ctrl_read_bytes(nand_dev* nd, std::uint32_t address, std::uint32_t length, std::uint8_t* out);
// 0 with the record's address and size, 1 when no record has the identifier.
int ctrl_mgmt_record_find(nand_dev* nd, std::uint32_t identifier, std::uint32_t* address, std::uint32_t* size);
// Reads the board information block of a type-3 controller.
void board_info_read(nand_dev* nd);

}  // namespace qvo::driver

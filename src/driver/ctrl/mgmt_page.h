// Direct access to a 1 KiB management memory on the card's two-wire bus by
// its address byte: the memory answers at that address and the three even
// addresses after it, 256 bytes each.
//
// Results: mgmt_page_read 0 or -14 (address 0, an address that leaves no
// room for the memory's four pages, or a bus that does not answer);
// mgmt_page_write 0 or -1 as the bus write ends.
//
// REQUIRES: the caller does not hold the card's bus lock; each call takes it
// for its whole transfer.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

inline constexpr unsigned mgmt_page_bytes = 1024;

int mgmt_page_read(nand_dev* nd, std::uint32_t address, std::uint8_t (&buffer)[mgmt_page_bytes]);
int mgmt_page_write(nand_dev* nd, std::uint32_t address, const std::uint8_t* data, unsigned length);

}  // namespace qvo::driver

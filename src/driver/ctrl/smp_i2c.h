// Transactions on the management processor's two-wire addresses (0x88 run
// mode, 0x8A boot code and status) and the indicator controller (0xC4).
//
// REQUIRES: the caller does not hold the card's bus lock; each function
// takes it for its transaction.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// True when a device acknowledges the address byte.
bool smp_i2c_probe(nand_dev* nd, std::uint8_t address);
// The processor's four status bytes (register 0x10 of 0x8A): 0 or -1.
int smp_i2c_read_status(nand_dev* nd, std::uint8_t (&out)[4]);
// Register 4 of the processor (0x88): 0 or -1.
int smp_i2c_read_reg4(nand_dev* nd, std::uint8_t* out);

}  // namespace qvo::driver

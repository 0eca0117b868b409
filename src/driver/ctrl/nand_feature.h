// Setting a NAND feature on every bank: through each bank's management
// commands (write and verify on every pad) when the controller has a bank
// engine, else on the hand-driven NAND bus with one read back.
//
// The banks are those below the manufacturing data's bank limit, or every
// chip of the channel when the data sets no limit.
//
// REQUIRES: channel configuration, alone on the card.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// True when every bank took the value.
bool nand_set_feature(nand_dev* nd, std::uint8_t feature, std::uint32_t value);

}  // namespace qvo::driver

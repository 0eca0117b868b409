// The page geometry the ECC layout gives a channel: the codeword the engine
// uses, the ECC sector (codewords per sector from the manufacturing data),
// the engine's sector registers (0x2048 sector bytes, 0x204C sector data
// bytes, 0x2050 all ones; 0x638C bit 4; the strength in bits 16-23 of
// 0x6388), and how many data bytes a stripe page carries with every data
// pad and with the fewest good data pads the channel accepts. A page's data
// is a whole number of codewords and a multiple of the controller's ECC
// alignment; when no such count fits, the page carries none.
//
// REQUIRES: channel configuration, alone on the card; the pad counts,
// planes and alignment already set in the nand_dev.
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// 0, or the error of the codeword layout (ECC1 image faults: -2, -22, -95).
int ecc_geometry_config(nand_dev* nd);

}  // namespace qvo::driver

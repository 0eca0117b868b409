// The controller registers channel configuration reads, as the card
// description sets them (offsets in the register block):
//   0x1204 capabilities: bits 4-11 the pads the controller reports, bit 21
//          equalization registers present, bits 30-31 capability level 1,
//          bit 28 the management processor fitted;
//   0x1238 queue geometry in bits 8-11 and bit 3, the bank engine;
//   0x1240 page-buffer depth in bytes; 0x1244 ECC alignment in bits;
//   0x124C data pads; 0x1254 banks per channel (low byte) and available
//          banks (bits 16-31);
//   0x2204 bit 3 Power Good, bit 31 NAND clock locked (bit 15, power bad
//          without flush, stays 0);
//   0x1300 over-temperature threshold (0xC7B4 in the upper half), 0x1318 and
//          0x131C the FPGA core and aux supply codes, 0x1338 the hold-up
//          capacitor code (in its window).
// The values are fixed for the card's life; a description can move them
// out of range to script a configuration failure.
//
// Thread safety: plain function of the description.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/card/card_description.h"

namespace qvo::card {

// {register offset, value} pairs for the card's register store.
std::vector<std::pair<std::uint32_t, std::uint32_t>> config_registers(const card_description& d);

}  // namespace qvo::card

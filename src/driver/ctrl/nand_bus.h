// The NAND bus driven by hand, for controllers without a bank engine:
// register 0x2280 switches manual mode on (1) and off (0); each write of
// register 0x2284 puts one bus word out, ((chip << 12 | byte) << 16) |
// strobes, followed by a 10 us stall; read data comes back one byte per pad
// from register 0x22A8 on (four pads a word, pad 0 in the low byte). Chip n
// is bank n - 1.
//
// REQUIRES: channel configuration, alone on the card, manual mode on.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

void nand_bus_manual(nand_dev* nd, bool on);
void nand_bus_command(nand_dev* nd, unsigned chip, std::uint8_t byte);
void nand_bus_address(nand_dev* nd, unsigned chip, std::uint8_t byte);
void nand_bus_write_data(nand_dev* nd, unsigned chip, std::uint8_t byte);
void nand_bus_read_strobe(nand_dev* nd, unsigned chip);
// The feature's first byte as chip 1 reports it; always true.
bool nand_bus_get_feature(nand_dev* nd, std::uint8_t feature, std::uint8_t* out);
// Sets the feature on every chip 1 .. banks per channel (value, then three
// zero bytes), after one get-feature on chip 1.
void nand_bus_set_feature(nand_dev* nd, std::uint8_t feature, std::uint8_t value);
// The bank's identity: 8 rows of 32 bytes, row r byte p = identity byte r
// of pad p, for the first `pads` pads.
void nand_bus_read_id(nand_dev* nd, unsigned bank, unsigned pads, std::uint8_t out[8][32]);
// One status byte per pad.
void nand_bus_read_status(nand_dev* nd, unsigned bank, unsigned pads, std::uint8_t* out);

}  // namespace qvo::driver

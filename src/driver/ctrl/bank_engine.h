// The bank engine's set-up after its microcode runs: the bank configuration
// command and the engine set-up commands, each a bank set-up write
// (bank_cmd.h `bank_feature_write`) of a command number and its words.
//
// REQUIRES: channel configuration, alone on the card, on a controller with a
// bank engine and its microcode loaded.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// Bank command 3 to bank 0: N | layout1 << 8 | 1 << 16 | (mode ? 1 << 25 :
// 1 << 24) | layout2 << 27, after the pad select mask of the manufacturing
// data's pads per bank. 0, or -4096 (logged) when the bank does not take it.
int bank_config_set(nand_dev* nd, std::uint8_t layout1, std::uint8_t banks, bool mode, std::uint8_t layout2);
// Pads per bank, the engine variant's timing commands, the window check and
// the NAND identity (command 23, bank 0). 0, or 1 on any failure.
int nce_engine_setup(nand_dev* nd, std::uint32_t bank_mask);

}  // namespace qvo::driver

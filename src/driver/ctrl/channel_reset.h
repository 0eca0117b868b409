// The reset of every bank at channel configuration and what the channel
// concludes from it: each bank below the manufacturing data's bank count is
// reset (code 2, counted, waited for), then its pads' status bytes and
// identity rows are read (bank engine commands 26 and 21, or the hand-driven
// NAND bus); the record is evaluated (bank_reset.h) and the channel takes
// the banks and pads found, or is refused.
//
// REQUIRES: channel configuration, alone on the card; the pad counts of the
// controller already in the nand_dev.
#pragma once

#include <cstdint>

#include "driver/ctrl/bank_reset.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// Fills `record`: resets, reads and evaluates every bank.
void bank_reset_all(nand_dev* nd, bank_reset_record* record);
// 0 with the banks found in `*banks_found` (also the channel's banks per
// channel and usable banks) and the NAND identity stored; -12 without
// memory for the record; -4096 when the banks or pads found cannot carry
// the channel (logged).
int channel_reset_and_configure(nand_dev* nd, std::uint32_t* banks_found);

}  // namespace qvo::driver

// Channel configuration: turns what the controller reports and what the
// manufacturing data says into the channel geometry every request builder
// uses: pads and banks that answer, the NAND part behind them, the ECC
// codeword split of a page, one or two planes, and the exposed erase-block
// range. Runs once from the channel bring-up (and again on a channel
// restart), on the start-up thread before the channel threads run.
//
// Results: 0; -4096 hardware failure (Power Good, NAND clock not locked,
// banks, pads or manufacturing data that do not fit); -1024 unsupported
// NAND; -4 two-plane mode failed; -22 pad geometry, bank count or block
// range; -32768 engine microcode; -65536 missing calibration; -12 no memory;
// the ECC image's -2, -22 or -95. The geometry of a failed configuration is
// left as far as it got.
//
// A failure past the early hardware checks takes the driver's one-shot
// register dump (the first failure in the driver; later ones log that a
// dump is already in progress).
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

int channel_configure(nand_dev* nd);

// Clears the driver's one-shot dump mark.
void channel_config_dump_reset_for_test();

}  // namespace qvo::driver

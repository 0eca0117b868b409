// The first part of channel configuration: the controller's state reset and
// its default timing, the Power Good check, error interrupts held until the
// channel starts, the encoder and decoder defaults, what the capability and
// configuration registers report, and the pad and bank counts programmed
// from them.
//
// Results: 0; -4096 when Power Good is invalid; the pad geometry check's
// -22 or -4096. Runs on the start-up thread before the channel threads run.
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

int controller_prepare(nand_dev* nd);

}  // namespace qvo::driver

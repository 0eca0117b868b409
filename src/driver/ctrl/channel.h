// Channel bring-up: the command queue, the channel's queue records and
// completion rings, then the request queues of the pipeline and the
// controller configuration. A card already marked for minimal mode gets its
// queues and nothing else.
//
// Results: 0; -12 without memory; -4 (dual-plane failure), -1024
// (unsupported NAND), -4096 (hardware failure), -32768 (engine microcode out
// of date), -65536 (missing calibration) from the configuration steps; any
// error a pipeline step answers.
//
// REQUIRES: runs on the card's start-up thread at passive level.
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

int channel_init(nand_dev* nd);
// Frees what channel_init allocated; safe on a partly built channel.
void channel_teardown(nand_dev* nd);

}  // namespace qvo::driver

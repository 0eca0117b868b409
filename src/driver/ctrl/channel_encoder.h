// What channel configuration hands on once the channel's geometry is known:
// the NAND command encoders' geometry (nand_cmd.h), and the command queue
// given to the controller afresh so that the encoders' issue counts, the
// banks' completion counts and the queue credits all start from the same
// point.
//
// REQUIRES: channel configuration, alone on the card, the geometry set.
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// The two command-queue credit counters from the controller's queue state
// word (BAR 0x148: the consumer position from bit 13, the second credit's
// use in bits 0-9), into `config.queue_credits`; an all-ones word leaves
// them as they were.
void cmd_queue_credits_read(nand_dev* nd);
// Gives the encoders the geometry and restarts the command queue, its
// counts and its credits.
void channel_encoder_configure(nand_dev* nd);

}  // namespace qvo::driver

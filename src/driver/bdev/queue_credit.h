// The command-queue doorbell: tells the controller how many entries were
// written since the last announcement.
//
// The ring holds 0x20000 8-byte entries; `published` is the position
// announced last and the card's producer the position written up to. The
// controller takes the announced end position (register 0x1108) and runs
// every entry up to it, through the ring's end when it wrapped. New entries
// are counted in bytes, in two parts when the ring wrapped since the last
// announcement (the ring's end, then the rest); one register write
// announces both.
//
// REQUIRES: the card's command lock is held (the channel worker owns the
// queue while it issues).
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct nand_issue;

// Announces the entries written since the last doorbell: 0, 1 or 2 parts,
// each of (new entries x 8) bytes, recorded in `last_doorbell_bytes`.
// Returns the number of parts.
int ctrl_update_queue_credit(nand_dev* nd, nand_issue* issue);

// Forgets what was announced (the queue was given to the controller anew,
// starting at entry 0).
void ctrl_queue_credit_reset(nand_issue* issue, unsigned position);

}  // namespace qvo::driver

// The command-queue doorbell: tells the controller how many entries were
// written since the last announcement.
//
// The ring holds `queue_slots` 8-byte entries; `published` is the position
// announced last and the card's producer the position written up to. The
// controller takes the announced end position (register 0x1108) and runs
// every entry up to it; a ring that wrapped since the last announcement is
// announced in two writes, the ring's end first, so the controller never
// sees an end position behind its own.
//
// REQUIRES: the card's command lock is held (the channel worker owns the
// queue while it issues).
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct nand_issue;

// Announces the entries written since the last doorbell: 0, 1 or 2 writes,
// each of (new entries x 8) bytes, recorded in `last_doorbell_bytes`.
// Returns the number of writes made.
int ctrl_update_queue_credit(nand_dev* nd, nand_issue* issue);

// Forgets what was announced (the queue was given to the controller anew,
// starting at entry 0).
void ctrl_queue_credit_reset(nand_issue* issue, unsigned position);

}  // namespace qvo::driver

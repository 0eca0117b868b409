// The channel's hardware queues: which ring completes what (the primary
// ring the service pass drains, and the ring serving each processor), how
// many queues are in use, and one record per queue with its slot table and
// name.
//
// With more than two hardware queues, ring 1 is primary and the processors
// are spread over the queues from 2 on, the in-use count being 2 plus the
// groups used; otherwise everything is ring 0 and one queue is in use.
// With one queue in use every hardware queue carries requests and is named
// "tarvex-<card>"; with several only queue 1 carries requests and the names
// are "tarvex-<card>-admin", "-write" and "-read-<n>" from queue 2 on. The
// card's short name is its display name after "Tarvex ".
//
// REQUIRES: channel bring-up on the card's start-up thread.
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// Always 0 here; the processor spread has no failure of its own.
int completion_queues_setup(nand_dev* nd);
// 0 or -12 (nothing left allocated).
int channel_queues_init(nand_dev* nd, const char* display_name);
void channel_queues_free(nand_dev* nd);

}  // namespace qvo::driver

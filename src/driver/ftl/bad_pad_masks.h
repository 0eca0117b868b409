// The controller's per-bank bad-pad masks, programmed from the LEB map once
// it is loaded: a pad that failed in any block still in use is left out by
// the controller in every block of its bank.
//
// The set-mask command takes the bank's bad pads, with the pads the bank
// does not have marked bad as well (as the bank set-up writes it).
//
// Thread safety: run on the card's start path, with the channel worker
// running.
#pragma once

#include <cstdint>

#include "driver/bdev/leb_state.h"

namespace qvo::driver {

struct nand_dev;

// For every bank, the complement of the union of its failed pads over the
// blocks not removed. With no such block `good` is left as it was.
void good_pad_masks(nand_dev* nd, std::uint32_t (&good)[leb_max_banks]);
// Sends each bank's mask to the controller: 0, or the OR of the commands'
// statuses (1 for a command that could not be built), logged.
std::uint32_t bad_pad_masks_program(nand_dev* nd);

}  // namespace qvo::driver

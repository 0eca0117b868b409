// The controller's firmware status port (ICAP): whether the board runs its
// normal firmware or the fallback image it drops to after a failed update.
// A card on its fallback firmware runs in minimal mode so that it can be
// updated again.
//
// REQUIRES: bring-up, alone on the card.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// 0 with the status word, -16 when the port never became ready, -19 without `out`.
int icap_status_read(nand_dev* nd, std::uint32_t* out);
// 1 unknown, 0 normal firmware, -1 fallback firmware (type-3 controllers only).
int icap_fallback_check(nand_dev* nd);

}  // namespace qvo::driver

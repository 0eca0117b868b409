// Channel geometry rules of channel configuration that need no bus
// traffic: the pad geometry the controller reports, the canonical pad of a
// bank (the identity most pads agree on) and the exposed erase-block range.
//
// Thread safety: pure functions over their arguments, except the messages.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct pad_geometry {
    std::uint32_t data_pads = 0;
    std::uint32_t parity_pads = 0;
    std::uint32_t total_pads = 0;
};

// From the reported pads P and data pads D: 0, or -22 for an unsupported
// parity width or more pads than the driver handles (32).
int pad_geometry_check(nand_dev* nd, std::uint32_t reported, std::uint32_t data, pad_geometry* out);

// Identity rows: identity[row][pad], 8 rows of up to 32 pads. `good` and
// `not_blank` are pad masks. Returns the canonical pad or -1; `*mask` gets
// the pads 0..h whose first five identity bytes equal the canonical pad's.
int canonical_pad_find(const std::uint8_t (&identity)[8][32], std::uint32_t good, std::uint32_t not_blank,
                       std::uint32_t* mask);

// The exposed erase-block range of a unit of `blocks` blocks: 0 with the
// count in range, -1 when the base lies past the last block, -22 for fewer
// than 10 blocks.
int block_range_check(nand_dev* nd, std::uint32_t blocks, std::uint32_t* in_range);

}  // namespace qvo::driver

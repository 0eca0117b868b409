// The trim horizon: each block's saved validity bitmap carries a stamp (the
// log address up to which it reflects every write and trim; a new block
// starts with sequence << 24). Trim notes older than the oldest stamp of
// the blocks that still hold data are no longer needed. The horizon point,
// the start of the block in the middle of the chain (its middle packet for
// an odd block count), says which bitmaps are due to be saved again.
//
// Thread safety: REQUIRES the log lock for every call that reads the chain.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct qvo_log;

struct vbm_horizon {
    std::uint16_t block = 0xFFFF;  // none
    std::uint32_t walked = 0;      // blocks from the head to `block`
    std::uint32_t divisor = 2;
    std::uint64_t point = 0;  // log address
};

// Attach: divisor 2, no horizon, every block's stamp sequence << 24.
void vbm_meta_init(qvo_log* log, vbm_horizon* horizon);
// Recomputes the point for `used` blocks in the chain.
void vbm_horizon_update(qvo_log* log, vbm_horizon* horizon, std::uint32_t used);
// The oldest stamp of the chain's blocks (~0 for an empty chain).
std::uint64_t vbm_oldest_stamp(const qvo_log* log);
// True while a trim note at `address` must be kept: some block's bitmap is
// older than it.
bool vbm_note_needed(const qvo_log* log, std::uint64_t address);

}  // namespace qvo::driver

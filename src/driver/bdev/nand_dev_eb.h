// The NAND device's erase-block set-up, run by the channel bring-up once the
// channel configuration has given the media geometry: the geometry record,
// the per-block records, the scrambler seed generator, the per-block cache
// and the pads of every block; and its teardown.
//
// A failed set-up of the per-block records or the cache undoes what was set
// up; the caller then keeps the card in minimal mode.
//
// Thread safety: run on the card's power thread during bring-up and stop;
// nothing else touches the tables then.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct nand_dev;

// 0, or -22 (no usable geometry: "%s Failed to initialize EB info"), -12.
int nand_dev_eb_init(nand_dev* nd);
void nand_dev_eb_fini(nand_dev* nd);

// A fixed non-zero second seed word for clocks whose high half is 0.
inline constexpr std::uint32_t nand_seed_fallback = 0x6C078965;

}  // namespace qvo::driver

// Erase-block notes: an erased block has no header to carry its wear, so
// after an erase (and when a format prepares the card) an 88-byte note about
// the block is appended to the log. The rescan keeps the newest note of each
// erased block.
//
// Note (0xA0 system record, little-endian):
//   +0 label, LBA 0xFF_FFFF_FFFC_0000 + block   +8 u32 erase count (+1 when
//   written ahead of an erase the count does not yet include)
//   +12 u32 time of the last erase   +16 8 bytes zero
//   +24 16 x u32 the banks' saved good-pad masks (bank i: word 2i, and
//   2i + 1 on two planes)
//
// Thread safety: the writer may sleep (request allocation, waits).
#pragma once

#include <cstdint>

namespace qvo::driver {

struct nand_dev;
struct append_point;

inline constexpr std::uint32_t eb_note_bytes = 88;
// eb_note_write flags: 0x1 do not wait; 0x2 high priority.
inline constexpr int eb_note_no_wait = 0x1;
inline constexpr int eb_note_high_priority = 0x2;

// 0, or -2 for a block the device does not have.
int eb_note_build(nand_dev* nd, std::uint8_t* note, std::uint16_t block, bool add_one);
// Appends a note about `block` through `ap`: the append's status, or with
// eb_note_no_wait the submission's result.
int eb_note_write(append_point* ap, std::uint16_t block, bool add_one, int flags);

}  // namespace qvo::driver

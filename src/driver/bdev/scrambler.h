// Scrambler seeds: the controller scrambles data on its way to the NAND
// with a 15-bit linear feedback shift register (x^15 + x^14 + 1, period
// 32767). Each erase block draws a new starting state (its seed, 1 to
// 32766) when it is erased; the register advances 8 steps per byte, so the
// state at byte p of a block with seed s is table[(s + 8p) mod 32767],
// table[i] being the state i steps after state 1. The block's header area
// is always transferred unscrambled, so the seed it records can be read
// back without knowing it.
//
// Seed entry (one command-queue entry, register 0x70, or 0x1E0 for the
// second seed register that the header area always uses): bits 0-15 the
// segment length in scrambling units (ECC chunk data bytes), bits 16-30 the
// register state at the segment's start, bit 31 scrambling on.
//
// Thread safety: drawing a seed runs under the caller's allocator lock (the
// generator state is per card); the entry writers need the command lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/bdev/hcq.h"

namespace qvo::driver {

struct nand_dev;

inline constexpr std::uint32_t scrambler_period = 32767;
inline constexpr std::uint32_t scrambler_seed_reg = 0x70;
inline constexpr std::uint32_t scrambler_seed_reg2 = 0x1E0;

// The register state i steps after state 1 (i taken modulo the period).
std::uint16_t scrambler_sequence(std::uint32_t i);
// The state at byte `position` of a block seeded with `seed`.
std::uint16_t scrambler_state(std::uint16_t seed, std::uint64_t position);
// XORs `length` bytes at `area` with the scrambler's stream for `seed`,
// `area[0]` standing at stream position `first_pos`: byte p takes the 8 bits
// the register shifts out as it advances over that byte, the top eight of
// its state at p (bits 14 to 7, the first one out as bit 7). Scrambling and
// descrambling are the same; the driver whitens erase-block headers with
// the stream the controller scrambles pages with.
void scrambler_xor(std::uint16_t seed, std::uint8_t* area, std::size_t length,
                   std::size_t first_pos);
// The next candidate of the card's generator (two 32-bit states): never 0
// nor 0x7FFF.
std::uint16_t scrambler_draw(std::uint32_t state[2]);

// Draws and stores a new seed for `block` (0 with ECC bypass) and its
// header variant.
void leb_scrambler_seed_new(nand_dev* nd, std::uint16_t block);

// Seed entries for `length` bytes starting `offset` bytes into bank page
// `page` of `block`. In a seeded block's page 0 the part before the header
// limit (`length` with `whole`, else the header area) goes unscrambled.
// Returns the entries written.
unsigned nand_scrambler_seed_range(hcq_stream* s, std::uint16_t block, std::uint32_t page,
                                   std::uint32_t offset, std::uint32_t length, bool second_register,
                                   bool whole);
// The entry of the block's header area: unscrambled, second register.
unsigned nand_scrambler_seed(hcq_stream* s, std::uint16_t block, std::uint32_t length);

}  // namespace qvo::driver

// The driver's whitening key stream: a 15-bit Galois linear feedback shift
// register. The stream of an area is a run of 8-byte blocks; block n is the
// 64 output bits of the register seeded with (seed + n) mod 32768 and stepped
// 64 times (each step outputs the low bit, shifts right and applies the
// feedback mask when that bit was 1); output bit k is bit k mod 8 of byte
// k / 8. Byte k of an area is XORed with byte k mod 8 of block k / 8.
//
// Writers and readers of scrambled media (erase-block headers, scrambled
// pages) share this one generator, so they always agree on the mask.
//
// Thread safety: pure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo::driver {

inline constexpr std::uint16_t scrambler_feedback_mask = 0x6000;  // x^15 + x^14 + 1

// The 8 key bytes of stream block `n` for `seed`.
std::uint64_t scrambler_block(std::uint16_t seed, std::size_t n);
// XORs `length` bytes at `area` with the stream of `seed`, taking `area[0]`
// as stream position `first_pos` (scrambling and descrambling are the same).
void scrambler_xor(std::uint16_t seed, std::uint8_t* area, std::size_t length,
                   std::size_t first_pos);

}  // namespace qvo::driver

// Raw access to the flash for maintenance tools: one control request that
// becomes one NAND request, submitted and waited for, and the pair of
// requests that holds the card against an attach or a format while a tool
// works on the raw media.
//
// Request record (4264 bytes, little-endian; the caller's buffer holds the
// record and, right after it, a data area of the request's length):
//   +0 60 bytes out: failure mask (only when the request failed)
//   +60 i32 channel (0 or less)   +64 u32 op 1-11   +68 u32 flush mode (0 none,
//   1 unless power-cut flush is on, else always)   +72 u32 data kind 1-7
//   +76 i32 substitution column (-1 none)   +84 u64 byte offset, +92 u16 block
//   +100 u8 options: 0x1 per-pad status, 0x2 no read retry, 0x4 flush
//   priority, 0x8 equalized read levels, 0x10 an erased page (-1028) is a
//   failure, 0x20 probe, 0x40 no parity substitution
//   +104 u32 data length   +108 u32 binary commands (at most 1024)
//   +112 i32 first tag slot (-1 none)   +120 u64 the commands' address
//   +128 u32 results (32-bit)   +132 u64 the results' address
//   +152 u32 out: status word   +160 / +2080 480 x u32 out: per-pad status
//
// Ops that write the media (erase, append, page program, the append-point
// ops, binary commands, pad sampling) are refused with -16 while a block
// device or a format holds the card, unless the caller holds the card's
// ioctl lock.
#pragma once

#include <cstdint>

#include "driver/control/control_ioctl.h"

namespace qvo::driver {

inline constexpr std::uint32_t ll_record_bytes = 4264;
inline constexpr std::uint32_t ll_max_binary_commands = 1024;

int veltra_do_ll_request(card_control* card, std::uint64_t user);
// Hold (nr 11) and release (nr 12) the card for raw work: -16 while a block
// device or a format holds it, -22 for a channel above 0.
int ll_begin(card_control* card, std::uint64_t user);
int ll_end(card_control* card, std::uint64_t user);

}  // namespace qvo::driver

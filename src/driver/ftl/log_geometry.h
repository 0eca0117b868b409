// The packet geometry of a log over a card's erase blocks and the capacity
// figures derived from it.
//
// With A = the ECC chunk's data bytes and M = ECC chunks per vstripe:
//   header_size   the smallest multiple of 2 x A x M that holds both the
//                 96 bytes before the erase-block opener plus its 4560
//                 bytes (F = the smallest multiple of A above 4655) and
//                 A x (M + 1);
//   tail_reserve  the smallest multiple of packet_size above 10015 (the
//                 footer record);
//   payload_size  the sector size asked for (the card's default for 0);
//   packet_size   payload + the card's per-packet overhead.
// packets_per_eb = (nominal data bytes of a block - tail - header) / packet.
//
// Capacity (64-bit, truncating), with P = packets_per_eb - 3, N = blocks and
// the card's parameters in hundredths of a percent (R reserve, S reduced
// write margin, T reserve warning blend, U read-only margin):
//   raw N x P; usable (10000 - R) x N x P / 10000 - 2P;
//   usable at 96.5 % N x P x (9650 - R) / 10000 - 2P;
//   requested b (+ ceil(8b / payload) in fast-rescan mode 1);
//   with margin S or U: requested x (10000 + margin) / 10000;
//   blended (T x usable + (10000 - T) x requested with S) / 10000.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>

#include "driver/bdev/nand_geometry.h"

namespace qvo::driver {

// Fills `out` for `payload_size` bytes per packet (0: the card's default).
void log_geometry_init(log_geometry* out, const nand_geometry& device, std::uint32_t payload_size);
// The room kept for the footer at a block's end: whole packets of
// `packet_size` bytes.
std::uint32_t log_tail_reserve(std::uint32_t packet_size);
// Slots of a block with the card's nominal data bytes.
std::uint32_t log_packets_per_eb(const nand_geometry& device, const log_geometry& geometry);

struct log_capacity {
    std::uint64_t raw = 0;
    std::uint64_t usable = 0;
    std::uint64_t usable_965 = 0;
    std::uint64_t requested = 0;
    std::uint64_t requested_margin_s = 0;
    std::uint64_t requested_margin_u = 0;
    std::uint64_t blended = 0;
};
// `requested` packets asked for, `mode` the fast-rescan support level.
log_capacity log_capacity_estimate(const nand_geometry& device, std::uint32_t payload_size,
                                   std::uint64_t requested, std::uint32_t mode);

}  // namespace qvo::driver

// The board information areas kept in the card's flash: a chain of records
// {kind 2, subtype, u16 length L, L-2 field bytes, CRC-16/CCITT-FALSE}, each
// field {u8 id, u8 length n, n bytes}. Subtype 1 is product information,
// 2 board information, 3 capacities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "kbl/handle_base.h"

namespace kbl {

inline constexpr std::size_t info_area_size = 1032;  // as the driver returns it
inline constexpr std::size_t info_chain_offset = 8;  // the chain starts after 8 bytes

std::uint16_t crc16_ccitt_false(const std::uint8_t* data, std::size_t length);

using exclusion_set = std::set<std::uint32_t>;

// Walks the chain of `area` (info_area_size bytes). With `capacity_only`,
// only subtype 3 is parsed. Returns whether a capacity record was met.
bool parse_information_blocks(handle_base& h, const std::uint8_t* area, const exclusion_set& excluded,
                              bool capacity_only);

}  // namespace kbl

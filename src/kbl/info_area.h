// The board information areas kept in the card's flash: a chain of records
// {kind 2, subtype, u16 length L, L-2 field bytes, CRC-16/CCITT-FALSE}, each
// field {u8 id, u8 length n, n bytes}. Subtype 1 is product information,
// 2 board information, 3 capacities.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kbl/handle_base.h"
#include "kbl/product_section.h"

namespace kbl {

inline constexpr std::size_t info_area_size = 1032;  // as the driver returns it
inline constexpr std::size_t info_chain_offset = 8;  // the chain starts after 8 bytes

std::uint16_t crc16_ccitt_false(const std::uint8_t* data, std::size_t length);

using exclusion_set = std::set<std::uint32_t>;

// What a walk of the chain parses.
enum info_parts : unsigned {
    info_product = 1u << 0,    // subtype 1
    info_board = 1u << 1,      // subtype 2
    info_capacity = 1u << 2,   // subtype 3
    info_expected_nmx = 1u << 3,  // num_expected_nmx from board_kind after each record (the adapter's)
};

// Walks the chain of `area` (info_area_size bytes), parsing the records that
// `parts` names. Returns whether a capacity record was met.
bool parse_information_blocks(handle_base& h, const std::uint8_t* area, const exclusion_set& excluded,
                              unsigned parts);

// The devices a board of `board_kind` carries; false for kinds that say nothing.
bool expected_nmx_count(std::uint64_t board_kind, std::uint16_t* count);

}  // namespace kbl

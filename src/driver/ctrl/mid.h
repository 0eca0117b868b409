// Manufacturing data: records of 1,024 bytes read from the card's management
// processors (key 16 of the node a locator names, record r at offset
// r x 1,024), each a run of sections {format 2, kind, length L, body,
// CRC-16/CCITT-FALSE of the body}; a body is a list of {tag, length, value}
// elements. The parser applies the values to the `nand_dev` and the
// `pipeline_dev` and raises the minimal-mode reasons the data calls for.
//
// The walk over a body stops before any element that starts beyond body
// offset 255: element offsets are 8 bits wide and an element there cannot
// be addressed, so nothing past it is guessed at.
//
// REQUIRES: run during bring-up or from the management request that reloads
// the data; not concurrently with itself on one card.
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// This driver's version, against which the data's minimum is compared.
inline constexpr unsigned driver_version_numbers[3] = {4, 1, 1};

int mid_parse(nand_dev* nd, pipeline_dev* pd);
int mid_parse_record(nand_dev* nd, const mid_locator& locator, pipeline_dev* pd, std::uint32_t* seen);
// Parses one record held in memory (the body of mid_parse_record).
int mid_parse_buffer(nand_dev* nd, const std::uint8_t (&record)[1024], pipeline_dev* pd, std::uint32_t* seen);
void mid_defaults(nand_dev* nd, pipeline_dev* pd);
void mid_validate(nand_dev* nd, pipeline_dev* pd);
bool mid_driver_version_ok(const char* text);
std::uint8_t adapter_position(nand_dev* nd, std::uint16_t board_class);

// The management data page a locator names, read once and then cached:
// 0 with `*out` set, or 1 when it cannot be read.
int mgmt_page_get(nand_dev* nd, const mid_locator& locator, const mgmt_page** out);

}  // namespace qvo::driver

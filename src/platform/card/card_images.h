// The factory images of one described card: its manufacturing data records
// (by management-processor node and record number) and its board
// information block. Record layout per node:
//   controller processor {1, 1}: 0 product, controller and NAND sections,
//                                1 the NAND module's own NAND section, 2 the controller
//                                board's own board section;
//   adapter processor {1}:       0 the adapter's board section.
//
// Thread safety: plain functions over values.
#pragma once

#include <map>
#include <utility>

#include "platform/card/card_description.h"
#include "platform/card/card_kit.h"

namespace qvo::card {

// Management-processor key that serves the manufacturing data records: the
// record r is the 1,024 bytes at offset r x 1,024.
constexpr std::uint8_t mid_key = 16;
// Keys of the sensor tables, the power summary, the indicators and the
// bytes-written report.
constexpr std::uint8_t power_key = 8;
constexpr std::uint8_t temperature_key = 9;
constexpr std::uint8_t indicator_key = 10;
constexpr std::uint8_t bytes_written_key = 43;
constexpr std::uint8_t fan_key = 34;
constexpr std::uint8_t power_summary_key = 53;
constexpr std::uint8_t node_info_key = 1;

const bytes& adapter_address();
const bytes& controller_address();

// All manufacturing data records of the card, keyed by node address; each
// value is the records back to back.
std::map<bytes, bytes> mid_images(const card_description& description);

// Sensor table as the management processor serves it: 5-byte records
// {id, value s32 little-endian}.
bytes sensor_table(const std::map<std::uint8_t, std::int32_t>& readings);

bytes board_info_image(const card_description& description);
// The management directory: record 0 the engine microcode archive, record 1
// the ECC1 image.
bytes mgmt_directory_image(const card_description& description);

}  // namespace qvo::card

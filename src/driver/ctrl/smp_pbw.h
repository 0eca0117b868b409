// The bytes-written report of the monitoring pass: about once a second the
// card's total of bytes written to the media, with the life left of its
// rated endurance, goes to the adapter's management processor (key 43 of
// the depth-1 node) when that node takes the report (capability bit 19).
//
// Record (10 bytes): total written (u64 little-endian), life left in percent
// (u8, 0 when the endurance is unknown or used up), low byte of the card
// number (u8).
//
// Thread safety: runs in the card's monitoring thread only.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// Percent of the rated endurance (units of 10^12 bytes) left after
// `written` bytes, rounded to the nearest; 0 when the rating is 0 or spent.
std::uint8_t pbw_life_left(std::uint64_t written, std::uint64_t endurance_tb);
// Sends the report when the total changed since `*last_sent`.
void pbw_poll(nand_dev* nd, std::uint64_t* last_sent);

}  // namespace qvo::driver

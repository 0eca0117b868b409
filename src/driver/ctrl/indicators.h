// The card's activity indicators and beacon. The adapter's indicator word
// (shared by the controllers of one adapter) is 1 for normal and 2 for
// beacon; the indicators are driven either through the management protocol
// (key 10 of the card's processor, one byte per indicator at offset 2^i)
// when discovery marked them so, or through register 5 of the two-wire
// indicator controller at 0xC4.
//
// Thread safety: called from the start-up, the beacon request and the
// monitoring pass; the two-wire write takes the bus lock. The modes last
// applied are stored whole, so they may be read while the monitor runs.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

void activity_indicators_set(nand_dev* nd, unsigned level_a, unsigned level_b, bool forced);
// Whether the four indicator modes last applied are `modes`.
bool indicators_shown(const nand_dev* nd, const unsigned modes[4]);
bool indicator_set_pmp(nand_dev* nd, unsigned indicator, unsigned mode);
void switch_master_set(nand_dev* nd, unsigned m0, unsigned m1, unsigned m2, unsigned m3);
// Value 2 asks (the slot becomes 1 while the beacon is on), 1 turns the
// beacon on, anything else off. Returns 0.
int beacon_callback(pipeline_dev* pd, std::uint32_t* slot);

}  // namespace qvo::driver

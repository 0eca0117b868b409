// The activity levels the card's indicators show: about once a second the
// monitoring pass turns the traffic since its last sample (bytes written and
// erase blocks erased for level A, bytes read for level B) into levels 0 to
// 246 and hands them to the indicator setter, forced to the plain pattern
// while the channel has failed or the card runs in minimal mode. The beacon
// (indicator word 2) shows through the same setter.
//
// Thread safety: runs in the card's monitoring thread only.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

// The traffic counters at the previous update.
struct activity_samples {
    std::uint32_t written = 0;
    std::uint32_t read = 0;
    std::uint32_t erased = 0;
};

// 0..235 up to t1, 235..246 up to t2, 246 above.
std::uint8_t activity_level(std::uint32_t delta, std::uint32_t t1, std::uint32_t t2);
void activity_indicators_update(nand_dev* nd, activity_samples* last);

}  // namespace qvo::driver

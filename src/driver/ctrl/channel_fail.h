// Channel failure: any part of the driver fails a card's channel with a
// reason code; the first reason stays. While the channel is being configured
// or started (failure flag bit 0) a failure is only queued (bit 1, and bit 2
// when a register dump is wanted) and reported by the channel start.
//
// Thread safety: the flags, state and reason are atomics; may be called from
// any thread at any level.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

inline constexpr std::uint32_t fail_flag_configuring = 1;
inline constexpr std::uint32_t fail_flag_queued = 2;
inline constexpr std::uint32_t fail_flag_dump = 4;

inline constexpr std::uint32_t fail_reason_reconfigure = 2048;
inline constexpr std::uint32_t fail_reason_lost_bus = 8192;

void channel_fail(nand_dev* nd, std::uint32_t reason);
void channel_fail_ex(nand_dev* nd, bool dump, std::uint32_t reason);
// Quiesces the channel and configures it again: the configuration's
// result. Success leaves the channel running (state 3, waiters woken); a
// failure fails the channel with reason 2048 and a dump. A failed channel
// is refused with -5.
// REQUIRES: a thread below dispatch level that may sleep.
int channel_restart(nand_dev* nd);
// Checks for a card that fell off the bus since start-up; reports it once.
void lost_bus_check(nand_dev* nd);

}  // namespace qvo::driver

// The kernel clock: a tick counter with a fixed increment, and delays.
//
// By default the clock follows the monotonic system clock from the first
// call. A test may drive it instead (clock_drive_for_test): the clock then
// stands still until clock_advance_for_test moves it, and a delay advances it
// by the delay without sleeping, so waits measured in this clock finish at
// once. Event waits with time-outs (sync.h) always use real time.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>

namespace qvo::kernel {

// 100 ns units per clock tick (15.625 ms, the platform's default).
inline constexpr std::uint32_t clock_increment_100ns = 156250;

// Clock ticks since the first call (or since the driven clock's start value).
std::uint64_t clock_ticks();
// Microseconds since the first call, not rounded to ticks.
std::uint64_t clock_us();
// Sleeps the calling thread for `us` microseconds; with a driven clock,
// advances the clock instead and yields.
void clock_delay_us(std::uint64_t us);

// Test hooks, off by default.
void clock_drive_for_test(bool driven);
void clock_advance_for_test(std::uint64_t us);
// Whether a test drives the clock; then only clock_advance_for_test fires timers.
bool clock_driven_for_test();

}  // namespace qvo::kernel

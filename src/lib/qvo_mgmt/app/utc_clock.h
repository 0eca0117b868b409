// The wall clock of the management programs in whole UTC seconds since 1970,
// with a hook through which tests drive time.
#pragma once

#include <cstdint>
#include <functional>

namespace qvo {

// The current UTC time; throws std::runtime_error("could not convert calendar
// time to UTC time") when the system cannot tell.
std::int64_t now_utc_seconds();

// Test hook: replaces the clock (an empty function restores the real one).
void set_utc_clock_for_test(std::function<std::int64_t()> clock);

}  // namespace qvo

// Software binary32 arithmetic: IEEE 754 single-precision values held in
// 32-bit words and computed with integer operations only, so the driver
// never touches the floating-point unit. Every basic operation rounds
// toward zero (an overflow gives the largest finite value of its sign, never
// an infinity); subnormals are kept; an invalid operation gives the default
// NaN 0xFFC00000. The exponential, logarithm and power are fixed sequences
// of basic operations, so equal inputs give equal words everywhere.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>

namespace qvo::driver {

using sf32 = std::uint32_t;

inline constexpr sf32 sf32_default_nan = 0xFFC00000;

sf32 sf32_add(sf32 a, sf32 b);
sf32 sf32_sub(sf32 a, sf32 b);
sf32 sf32_mul(sf32 a, sf32 b);
sf32 sf32_div(sf32 a, sf32 b);
bool sf32_lt(sf32 a, sf32 b);
sf32 sf32_from_i32(std::int32_t value);
std::int32_t sf32_to_i32(sf32 value);

sf32 sf32_exp(sf32 x);
sf32 sf32_log(sf32 x);
sf32 sf32_pow(sf32 a, sf32 b);

}  // namespace qvo::driver

// Request numbers in the `_IOC` layout and the control codes that carry them.
//
// Request number (32 bits): nr in bits 0-7, type 0x68 in bits 8-15, record size
// in bits 16-29 (at most 16,383), direction in bits 30-31 (1 write towards the
// driver, 2 read from it, 3 both). The control code is device type 0x68,
// function 0x800 + nr, method neither (3), and the direction bits as the access
// field; the driver rebuilds the request from the code and the input length.
#pragma once

#include <cstdint>

namespace kbl {

enum ioc_dir : std::uint32_t { ioc_none = 0, ioc_write = 1, ioc_read = 2, ioc_both = 3 };

inline constexpr std::uint32_t ioc_type = 0x68;
inline constexpr std::uint32_t ioc_max_size = 0x3FFF;

constexpr std::uint32_t ioc(ioc_dir dir, std::uint32_t nr, std::uint32_t size) {
    return (static_cast<std::uint32_t>(dir) << 30) | ((size & ioc_max_size) << 16) | (ioc_type << 8) |
           (nr & 0xFF);
}
constexpr std::uint32_t ioc_nr(std::uint32_t request) { return request & 0xFF; }
constexpr std::uint32_t ioc_size(std::uint32_t request) { return (request >> 16) & ioc_max_size; }
constexpr std::uint32_t ioc_direction(std::uint32_t request) { return request >> 30; }

constexpr std::uint32_t control_code(std::uint32_t request) {
    return (ioc_type << 16) | (ioc_direction(request) << 14) | ((0x800 + ioc_nr(request)) << 2) | 3;
}

static_assert(control_code(ioc(ioc_both, 31, 88)) == 0x68E07F);
static_assert(control_code(ioc(ioc_write, 55, 4320)) == 0x6860DF);

}  // namespace kbl

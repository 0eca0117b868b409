// Request numbers in the `_IOC` layout and the control codes that carry them:
// the library's names for the encoding shared with the driver
// (control_api/request_number.h).
#pragma once

#include <cstdint>

#include "control_api/request_number.h"

namespace kbl {

using qvo::control_api::ioc_both;
using qvo::control_api::ioc_dir;
using qvo::control_api::ioc_max_size;
using qvo::control_api::ioc_none;
using qvo::control_api::ioc_read;
using qvo::control_api::ioc_write;

inline constexpr std::uint32_t ioc_type = qvo::control_api::ioc_type_driver;

constexpr std::uint32_t ioc(ioc_dir dir, std::uint32_t nr, std::uint32_t size) {
    return qvo::control_api::request_number(dir, ioc_type, nr, size);
}
constexpr std::uint32_t ioc_nr(std::uint32_t request) { return qvo::control_api::request_index(request); }
constexpr std::uint32_t ioc_size(std::uint32_t request) { return qvo::control_api::request_size(request); }
constexpr std::uint32_t ioc_direction(std::uint32_t request) { return qvo::control_api::request_direction(request); }

using qvo::control_api::control_code;

static_assert(control_code(ioc(ioc_both, 31, 88)) == 0x68E07F);
static_assert(control_code(ioc(ioc_write, 55, 4320)) == 0x6860DF);

}  // namespace kbl

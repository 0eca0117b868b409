// Control request numbers and the Windows control codes that carry them, the
// one encoding both the device library and the driver use.
//
// Request number (32 bits): index in bits 0-7, type in bits 8-15 (0x68 for
// the driver's requests), record size in bits 16-29 (at most 16,383),
// direction in bits 30-31 (1 towards the driver, 2 from it, 3 both). The
// control code is the device type, function 0x800 + index, method neither
// (3), and the direction bits as the access field; the driver rebuilds the
// request number from the code and the input length (the record size is
// always passed as the input length).
#pragma once

#include <cstdint>

namespace qvo::control_api {

enum ioc_dir : std::uint32_t { ioc_none = 0, ioc_write = 1, ioc_read = 2, ioc_both = 3 };

inline constexpr std::uint32_t ioc_type_driver = 0x68;
inline constexpr std::uint32_t ioc_max_size = 0x3FFF;

constexpr std::uint32_t request_number(std::uint32_t dir, std::uint32_t type, std::uint32_t nr,
                                       std::uint32_t size) {
    return dir << 30 | (size & ioc_max_size) << 16 | (type & 0xFF) << 8 | (nr & 0xFF);
}
constexpr std::uint32_t request_index(std::uint32_t number) {
    return number & 0xFF;
}
constexpr std::uint32_t request_type(std::uint32_t number) {
    return (number >> 8) & 0xFF;
}
constexpr std::uint32_t request_size(std::uint32_t number) {
    return (number >> 16) & ioc_max_size;
}
constexpr std::uint32_t request_direction(std::uint32_t number) {
    return number >> 30;
}

// The control code that carries a request.
constexpr std::uint32_t control_code(std::uint32_t number) {
    return request_type(number) << 16 | request_direction(number) << 14 |
           (0x800 + request_index(number)) << 2 | 3;
}

// Which table of the driver serves a request.
enum request_table : std::uint8_t { table_control, table_management, table_last_resort };

struct request_row {
    std::uint32_t number;
    const char* name;  // empty for numbers answered without a name
    request_table table;
    bool lock_mode;             // admitted while the card is in lock mode
    bool minimal_mode;          // admitted while the card is in minimal mode
    std::uint32_t record_size;  // the size of the row's record struct, 0 without one
};

}  // namespace qvo::control_api

// Little-endian field access in request records shared with the driver.
// Records are byte arrays of the request's exact size; every byte a request
// does not define is sent as zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "control_api/control_records.h"

namespace kbl {

// The request records shared with the driver.
namespace api = qvo::control_api;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

template <typename T>
inline T get(const std::uint8_t* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}

template <typename T>
inline void put(std::uint8_t* record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof(T));
}

// A record's text field, ending at the first NUL or at the field's end.
template <std::size_t N>
inline std::string get_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Text at `offset`, at most `width` bytes, ending at the first NUL.
inline std::string get_text(const std::uint8_t* record, std::size_t offset, std::size_t width) {
    const char* begin = reinterpret_cast<const char*>(record + offset);
    return std::string(begin, strnlen(begin, width));
}

}  // namespace kbl

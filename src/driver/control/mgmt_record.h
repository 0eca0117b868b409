// Little-endian field access in a management request record held in driver
// memory. The caller sizes the record; the offsets are the record's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/port/kqvo_le.h"

namespace qvo::driver {

template <typename T>
inline void mgmt_put(std::uint8_t* record, std::size_t offset, T value) {
    le_put(record, offset, value);
}

template <typename T>
inline T mgmt_get(const std::uint8_t* record, std::size_t offset) {
    return le_get<T>(record, offset);
}

// Copies `text` into a fixed text field of `length` bytes, always leaving
// it zero-terminated.
inline void mgmt_put_text(std::uint8_t* record, std::size_t offset, std::size_t length,
                          const char* text) {
    std::size_t n = ::strnlen(text, length - 1);
    std::memcpy(record + offset, text, n);
    record[offset + n] = 0;
}

}  // namespace qvo::driver

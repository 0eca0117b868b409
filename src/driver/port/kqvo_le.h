// Little-endian field access in records held in driver memory (media records,
// control request records). The caller sizes the record; offsets are the
// record's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvo::driver {

template <typename T>
inline void le_put(std::uint8_t* record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

template <typename T>
inline T le_get(const std::uint8_t* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

}  // namespace qvo::driver

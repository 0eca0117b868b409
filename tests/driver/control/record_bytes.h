// Little-endian field access by byte offset, for tests that build and read
// request records by the offsets the interface documents, independently of
// the record structs the driver and the library share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvo::driver::test {

template <typename T>
inline void mgmt_put(std::uint8_t* record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

template <typename T>
inline T mgmt_get(const std::uint8_t* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// Copies `text` into a fixed text field of `length` bytes, always leaving
// it zero-terminated.
inline void mgmt_put_text(std::uint8_t* record, std::size_t offset, std::size_t length,
                          const char* text) {
    std::size_t n = ::strnlen(text, length - 1);
    std::memcpy(record + offset, text, n);
    record[offset + n] = 0;
}

}  // namespace qvo::driver::test

// CRC-32K: Koopman's polynomial 0x741B8CD7 processed reflected (0xEB31D82E),
// least significant bit first, initial value all ones, result complemented.
// The erase-block header seals its first 44 bytes with it.
//
// Thread safety: pure; the table is built once at first use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo::driver {

std::uint32_t crc32k(const void* data, std::size_t length);

}  // namespace qvo::driver

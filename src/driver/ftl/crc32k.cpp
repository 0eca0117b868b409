#include "driver/ftl/crc32k.h"

#include <array>

namespace qvo::driver {

namespace {

constexpr std::uint32_t reflected_poly = 0xEB31D82E;

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ reflected_poly : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr auto table = make_table();

}  // namespace

std::uint32_t crc32k(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = 0xFFFFFFFF;
    for (std::size_t i = 0; i < length; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFF;
}

}  // namespace qvo::driver

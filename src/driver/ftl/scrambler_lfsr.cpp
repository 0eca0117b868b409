#include "driver/ftl/scrambler_lfsr.h"

namespace qvo::driver {

std::uint64_t scrambler_block(std::uint16_t seed, std::size_t n) {
    std::uint32_t r = static_cast<std::uint32_t>((seed + n) % 32768);
    std::uint64_t out = 0;
    for (int k = 0; k < 64; ++k) {
        const std::uint32_t bit = r & 1;
        out |= static_cast<std::uint64_t>(bit) << k;
        r >>= 1;
        if (bit) r ^= scrambler_feedback_mask;
    }
    return out;
}

void scrambler_xor(std::uint16_t seed, std::uint8_t* area, std::size_t length,
                   std::size_t first_pos) {
    std::size_t block = static_cast<std::size_t>(-1);
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t pos = first_pos + i;
        if (pos / 8 != block) {
            block = pos / 8;
            key = scrambler_block(seed, block);
        }
        area[i] ^= static_cast<std::uint8_t>(key >> (8 * (pos % 8)));
    }
}

}  // namespace qvo::driver

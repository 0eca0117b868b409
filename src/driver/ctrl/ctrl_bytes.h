// Little-endian reads and the CRC-16/CCITT-FALSE check value (polynomial
// 0x1021, initial 0xFFFF, most significant bit first, no final XOR) that
// the card's stores use: manufacturing data, microcode images, ECC1 entries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo::driver {

inline std::uint32_t ctrl_le32(const std::uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint16_t ctrl_crc16(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

}  // namespace qvo::driver

// The controller firmware image as the card boots it from NOR flash: the
// format the card checks at power-on and the library checks before it writes
// an image.
//
// Layout (little-endian): 0 magic "QVFW"; 4 packed version (major in bits
// 20-29, minor 10-19, micro 0-9), which the card shows in 0x1208; 8 build
// word, shown in 0x120C; 12 payload length; 16 SHA-256 of the payload (32
// bytes); 48 sixteen zero bytes; 64 the payload.
//
// Boot rule: at power-on the card runs the image at 0x800000 when its header
// and digest check out, else its fallback image (0x10B0 bit 1).
//
// Thread safety: plain functions over values.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qvo::control_api {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t main_image_address = 0x800000;
inline constexpr std::uint32_t fallback_image_address = 0;
inline constexpr std::uint32_t controller_image_header = 64;
// Images larger than this are not booted (the area below the next image).
inline constexpr std::uint32_t controller_image_limit = 0x800000;

struct controller_image_info {
    std::uint32_t version;
    std::uint32_t build_word;
    std::uint32_t payload_length;
};

// A factory image of `payload_length` pattern bytes.
bytes controller_image_build(std::uint32_t version, std::uint32_t build_word,
                             std::uint32_t payload_length);

// The header of `header` (at least controller_image_header bytes) when its
// magic and length are sane.
std::optional<controller_image_info> controller_image_header_of(const bytes& header);

// Whether `image` (header and payload) passes the digest check.
bool controller_image_valid(const bytes& image);

}  // namespace qvo::control_api

// Controller firmware images: build and check.
#include "control_api/controller_image.h"

#include <openssl/sha.h>

#include <cstring>

namespace qvo::control_api {

namespace {

constexpr std::uint8_t magic[4] = {'Q', 'V', 'F', 'W'};

void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

bytes controller_image_build(std::uint32_t version, std::uint32_t build_word,
                             std::uint32_t payload_length) {
    bytes image(controller_image_header + payload_length, 0);
    std::memcpy(image.data(), magic, 4);
    put32(image, 4, version);
    put32(image, 8, build_word);
    put32(image, 12, payload_length);
    std::uint32_t x = version ^ build_word ^ 0x9E3779B9u;
    for (std::uint32_t i = 0; i < payload_length; ++i) {
        x = x * 1664525u + 1013904223u;
        image[controller_image_header + i] = static_cast<std::uint8_t>(x >> 24);
    }
    SHA256(image.data() + controller_image_header, payload_length, image.data() + 16);
    return image;
}

std::optional<controller_image_info> controller_image_header_of(const bytes& header) {
    if (header.size() < controller_image_header || std::memcmp(header.data(), magic, 4) != 0)
        return std::nullopt;
    const controller_image_info info{get32(header, 4), get32(header, 8), get32(header, 12)};
    if (info.payload_length == 0 ||
        info.payload_length > controller_image_limit - controller_image_header)
        return std::nullopt;
    return info;
}

bool controller_image_valid(const bytes& image) {
    const auto info = controller_image_header_of(image);
    if (!info || image.size() < controller_image_header + info->payload_length) return false;
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(image.data() + controller_image_header, info->payload_length, digest);
    return std::memcmp(digest, image.data() + 16, sizeof digest) == 0;
}

}  // namespace qvo::control_api

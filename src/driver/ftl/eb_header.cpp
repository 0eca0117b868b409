#include "driver/ftl/eb_header.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/bdev/scrambler.h"
#include "driver/ftl/crc32k.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver {

namespace {

constexpr std::size_t crc_offset = 44;

bool seed_word(const std::uint8_t* raw, std::uint16_t* seed, bool* scrambled) {
    const auto l = le_get<std::uint16_t>(raw, 0);
    const auto h = le_get<std::uint16_t>(raw, 2);
    *seed = l;
    if (l == (h ^ 3)) {
        *scrambled = true;
        return true;
    }
    if (l == static_cast<std::uint16_t>(~h)) {
        *scrambled = false;
        return true;
    }
    return false;
}

}  // namespace

void eb_header_record_build(std::uint8_t* r, const eb_header_fields& f) {
    std::memset(r, 0xA5, eb_header_bytes);
    le_put<std::uint16_t>(r, 0, f.block);
    le_put<std::uint16_t>(r, 2, static_cast<std::uint16_t>(f.block ^ 3));
    le_put<std::uint16_t>(r, 4, f.version);
    le_put<std::uint16_t>(r, 6, f.physical);
    le_put<std::uint32_t>(r, 8, f.failed_pads & 0x3FFFFFFF);
    le_put<std::uint32_t>(r, 12, eb_header_magic);
    le_put<std::uint64_t>(r, 16, f.erase_time);
    le_put<std::uint32_t>(r, 24, f.erase_count);
    le_put<std::uint32_t>(r, 28, f.layout_word);
    le_put<std::uint16_t>(r, 32, f.spare_bytes);
    r[34] = 0;
    le_put<std::uint32_t>(r, crc_offset, crc32k(r, crc_offset));
}

void eb_header_write(const std::uint8_t* record, std::uint8_t* page, std::uint32_t p,
                     std::uint32_t s) {
    std::memcpy(page, record, eb_header_bytes);
    le_put<std::uint32_t>(page, crc_offset, crc32k(page, crc_offset));
    std::memmove(page + eb_header_bytes, page + eb_header_payload_start, p - eb_header_bytes);
    std::memcpy(page + p, page, eb_header_bytes);
    const auto seed = le_get<std::uint16_t>(page, 0);
    scrambler_xor(seed, page + 4, p - 4, 4);
    scrambler_xor(seed, page + p + 4, s - 4, 4);
}

int eb_header_check(std::uint8_t* out, const std::uint8_t* raw) {
    if (le_get<std::uint32_t>(raw, 0) == 0xFFFFFFFF) return -ENOENT;
    std::uint16_t seed;
    bool scrambled;
    if (!seed_word(raw, &seed, &scrambled)) return -EINVAL;
    std::memcpy(out, raw, eb_header_bytes);
    if (scrambled) scrambler_xor(seed, out + 4, eb_header_bytes - 4, 4);
    const auto version = le_get<std::uint16_t>(out, 4);
    if (le_get<std::uint32_t>(out, crc_offset) != crc32k(out, crc_offset) ||
        (version != 3 && version != 4) || le_get<std::uint32_t>(out, 12) != eb_header_magic)
        return -EINVAL;
    return 0;
}

void eb_header_page_unpack(std::uint8_t* page, std::uint16_t seed, bool scrambled, std::uint32_t p,
                           std::uint32_t s) {
    if (scrambled) {
        scrambler_xor(seed, page + 4, p - 4, 4);
        scrambler_xor(seed, page + p + 4, s - 4, 4);
    }
    std::memmove(page + eb_header_payload_start, page + eb_header_bytes, p - eb_header_bytes);
}

int eb_first_chunk_prepare(std::uint8_t* chunk, std::uint32_t p, std::uint32_t c) {
    if (le_get<std::uint32_t>(chunk, 0) == 0xFFFFFFFF) return -ENOENT;
    std::uint16_t seed;
    bool scrambled;
    if (!seed_word(chunk, &seed, &scrambled)) return -EINVAL;
    eb_header_page_unpack(chunk, seed, scrambled, p, c);
    return 0;
}

eb_header_fields eb_header_fields_of(const std::uint8_t* r) {
    eb_header_fields f{};
    f.block = le_get<std::uint16_t>(r, 0);
    f.version = le_get<std::uint16_t>(r, 4);
    f.physical = le_get<std::uint16_t>(r, 6);
    f.failed_pads = le_get<std::uint32_t>(r, 8);
    f.erase_time = static_cast<std::uint32_t>(le_get<std::uint64_t>(r, 16));
    f.erase_count = le_get<std::uint32_t>(r, 24);
    f.layout_word = le_get<std::uint32_t>(r, 28);
    f.spare_bytes = le_get<std::uint16_t>(r, 32);
    return f;
}

}  // namespace qvo::driver

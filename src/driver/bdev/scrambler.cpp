#include "driver/bdev/scrambler.h"

#include <array>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t scrambled = 0x80000000u;
constexpr std::uint8_t variant_two = 2, variant_plain = 255;

const std::array<std::uint16_t, scrambler_period>& sequence() {
    static const auto table = [] {
        std::array<std::uint16_t, scrambler_period> t{};
        std::uint16_t state = 1;
        for (std::uint32_t i = 0; i < scrambler_period; ++i) {
            t[i] = state;
            // Taps 15 and 14: the new low bit is bit 14 xor bit 13.
            const std::uint16_t feedback = ((state >> 14) ^ (state >> 13)) & 1;
            state = static_cast<std::uint16_t>(((state << 1) | feedback) & 0x7FFF);
        }
        return t;
    }();
    return table;
}

std::uint32_t unit_of(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    return b && b->geo.ecc_chunk_size ? b->geo.ecc_chunk_size : 512;
}

std::uint32_t header_area(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->geo.default_geometry.header_size : 0;
}

bool bypass(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    return !b || b->ecc_bypass;
}

void put_entry(hcq_stream* s, std::uint32_t value, bool second) {
    hcq_put(s, value, second ? scrambler_seed_reg2 : scrambler_seed_reg);
}

}  // namespace

std::uint16_t scrambler_sequence(std::uint32_t i) {
    return sequence()[i % scrambler_period];
}

std::uint16_t scrambler_state(std::uint16_t seed, std::uint64_t position) {
    return scrambler_sequence(static_cast<std::uint32_t>((seed + 8 * position) % scrambler_period));
}

void scrambler_xor(std::uint16_t seed, std::uint8_t* area, std::size_t length,
                   std::size_t first_pos) {
    for (std::size_t i = 0; i < length; ++i)
        area[i] ^= static_cast<std::uint8_t>(scrambler_state(seed, first_pos + i) >> 7);
}

std::uint16_t scrambler_draw(std::uint32_t state[2]) {
    for (;;) {
        state[0] = state[0] * 69069u + 123u;
        state[1] ^= state[1] << 13;
        state[1] ^= state[1] >> 17;
        state[1] ^= state[1] << 5;
        const auto candidate = static_cast<std::uint16_t>((state[0] + state[1]) & 0x7FFF);
        if (candidate != 0 && candidate != 0x7FFF) return candidate;
    }
}

void leb_scrambler_seed_new(nand_dev* nd, std::uint16_t block) {
    nand_bdev* b = nand_bdev_of(nd);
    leb_state* l = leb_get(nd, block);
    if (!b || !l) return;
    l->seed = b->ecc_bypass ? 0 : scrambler_draw(b->scrambler);
    l->variant = b->geo.header_variant ? variant_two : variant_plain;
}

unsigned nand_scrambler_seed_range(hcq_stream* s, std::uint16_t block, std::uint32_t page,
                                   std::uint32_t offset, std::uint32_t length, bool second_register,
                                   bool whole) {
    nand_dev* nd = s->nd;
    if (bypass(nd)) return 0;
    leb_state* l = leb_get(nd, block);
    const std::uint16_t seed = l ? l->seed : 0;
    const std::uint32_t u = unit_of(nd);
    const std::uint32_t limit = whole ? length : header_area(nd);
    unsigned written = 0;
    if (seed != 0 && page == 0 && offset < limit) {
        const std::uint32_t n = std::min(length, limit - offset);
        put_entry(s, (n / u) & 0xFFFF, second_register);
        ++written;
        offset += n;
        length -= n;
    }
    if (length > 0) {
        const std::uint64_t position = (l ? leb_page_offset(nd, block, page) : 0) + offset;
        std::uint32_t value = ((length / u) & 0xFFFF) |
                              static_cast<std::uint32_t>(scrambler_state(seed, position)) << 16;
        if (seed != 0) value |= scrambled;
        put_entry(s, value, second_register);
        ++written;
    }
    return written;
}

unsigned nand_scrambler_seed(hcq_stream* s, std::uint16_t block, std::uint32_t length) {
    nand_dev* nd = s->nd;
    if (bypass(nd) || length == 0) return 0;
    leb_state* l = leb_get(nd, block);
    const std::uint32_t units = (length / unit_of(nd)) & 0xFFFF;
    // Either way the header area is unscrambled; without a seed the entry
    // still names the state at the start of bank page 0.
    const std::uint32_t state =
        l && l->seed ? 0 : scrambler_state(0, l ? leb_page_offset(nd, block, 0) : 0);
    put_entry(s, units | state << 16, true);
    return 1;
}

}  // namespace qvo::driver

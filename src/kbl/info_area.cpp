// Record chain walk and field parsers of the board information areas.
#include "kbl/info_area.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kbl/info_fields.h"
#include "kbl/product_section.h"
#include "kbl/record.h"

namespace kbl {

std::uint16_t crc16_ccitt_false(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

namespace {

constexpr std::size_t chain_size = info_area_size - info_chain_offset;

std::uint32_t number_of(const info_field& f) {
    if (f.length < 2) return f.length ? f.value[0] : 0;
    if (f.length < 4) return get<std::uint16_t>(f.value, 0);
    return get<std::uint32_t>(f.value, 0);
}

std::uint16_t small_number_of(const info_field& f) {
    if (f.length < 2) return f.length ? f.value[0] : 0;
    return get<std::uint16_t>(f.value, 0);
}

void store_text(handle_base& h, const exclusion_set& ex, std::uint32_t a, const std::string& text) {
    if (!ex.count(a)) h.cache_string(a, text.c_str(), 128);
}

void parse_board_fields(handle_base& h, const std::uint8_t* record, std::uint16_t l, const exclusion_set& ex) {
    walk_info_fields(record, l, [&](const info_field& f) {
        switch (f.id) {
        case 1: store_text(h, ex, 343, info_field_text(f)); break;
        case 2: store_text(h, ex, 5, info_field_text(f)); break;
        case 3: {
            const std::uint16_t v = small_number_of(f);
            if (!ex.count(4) && v >= 1 && v <= 16) h.set_u64_value(4, v - 1u);
            break;
        }
        case 4: store_text(h, ex, 287, info_field_text(f)); break;
        case 5: store_text(h, ex, 288, info_field_text(f)); break;
        case 6: if (!ex.count(332)) h.set_u32_value(332, number_of(f)); break;
        case 7: {
            const std::uint8_t v = f.length ? f.value[0] : 0xFF;
            if (!ex.count(312) && v <= 2) h.set_u64_value(312, v == 0 ? 0 : v == 1 ? 2 : 1);
            break;
        }
        case 8: {
            const std::uint8_t v = f.length ? f.value[0] : 0xFF;
            if (!ex.count(62) && v <= 2) h.set_u64_value(62, v);
            break;
        }
        case 9: if (!ex.count(134) && f.length) h.set_u8_flag(134, f.value[0] ? 1 : 0); break;
        default: break;
        }
    });
}

void parse_capacity_fields(handle_base& h, const std::uint8_t* record, std::uint16_t l, const exclusion_set& ex) {
    std::uint8_t module_mask = 0;
    walk_info_fields(record, l, [&](const info_field& f) {
        switch (f.id) {
        case 1: if (!ex.count(351)) h.set_u64_value(351, std::uint64_t{number_of(f)} * 1000000); break;
        case 2: if (!ex.count(352)) h.set_u32_value(352, number_of(f)); break;
        case 3: if (!ex.count(328)) h.set_u32_value(328, number_of(f)); break;
        case 4: if (!ex.count(53)) h.set_u8_flag(53, f.length && f.value[0] ? 1 : 0); break;
        case 11: if (!ex.count(336)) h.set_u16_value(336, small_number_of(f)); break;
        case 12: if (!ex.count(337)) h.set_u16_value(337, small_number_of(f)); break;
        case 13: if (!ex.count(379)) h.set_u16_value(379, small_number_of(f)); break;
        case 15: module_mask = f.length ? f.value[0] : 0; break;
        case 23: if (!ex.count(244)) h.set_u64_value(244, std::uint64_t{number_of(f)} * 1000000); break;
        case 24: if (!ex.count(402)) h.set_u8_flag(402, f.length ? f.value[0] : 0); break;
        default: break;
        }
    });
    std::uint8_t dual = 0;
    if (!ex.count(53) && !h.cached_u8(53, &dual)) h.set_u8_flag(53, 0);
    if (!ex.count(253)) h.set_u64_value(253, module_mask);
    if (!ex.count(252)) h.set_u16_value(252, static_cast<std::uint16_t>(std::popcount(module_mask)));
}

bool record_valid(const std::uint8_t* chain, std::size_t r, bool first) {
    if (r + 4 > chain_size) return false;
    const std::uint16_t l = get<std::uint16_t>(chain, r + 2);
    if (chain[r] != 2 || l < 2) return false;
    if (first ? l > 1019 : l >= 1020 - r) return false;
    if (r + l + 4 > chain_size) return false;
    return crc16_ccitt_false(chain + r + 4, l - 2u) == get<std::uint16_t>(chain, r + l + 2);
}

}  // namespace

bool expected_nmx_count(std::uint64_t board_kind, std::uint16_t* count) {
    switch (board_kind) {
    case 0: case 10: case 11: case 14: *count = 1; return true;
    case 1: case 2: case 13: *count = 2; return true;
    case 3: case 4: *count = 8; return true;
    default:
        if (board_kind < 16) return false;
        *count = 0;
        return true;
    }
}

bool parse_information_blocks(handle_base& h, const std::uint8_t* area, const exclusion_set& excluded,
                              unsigned parts) {
    const std::uint8_t* chain = area + info_chain_offset;
    bool capacity = false;
    std::size_t r = 0;
    for (bool first = true; record_valid(chain, r, first); first = false) {
        const std::uint16_t l = get<std::uint16_t>(chain, r + 2);
        const std::uint8_t subtype = chain[r + 1];
        if (subtype == 3 && (parts & info_capacity)) {
            parse_capacity_fields(h, chain + r, l, excluded);
            capacity = true;
        } else if (subtype == 1 && (parts & info_product)) {
            parse_product_section(h, chain + r, excluded);
        } else if (subtype == 2 && (parts & info_board)) {
            parse_board_fields(h, chain + r, l, excluded);
        }
        std::uint64_t kind = 0;
        std::uint16_t expected = 0;
        if ((parts & info_expected_nmx) && !excluded.count(261) && h.cached_u64(4, &kind) &&
            expected_nmx_count(kind, &expected))
            h.set_u16_value(261, expected);
        r += l + 4u;
    }
    return capacity;
}

}  // namespace kbl

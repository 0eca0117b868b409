// Product record fields into handle attributes.
#include "kbl/product_section.h"

#include <cstdlib>
#include <string>

#include "kbl/info_fields.h"
#include "kbl/record.h"

namespace kbl {

namespace {

enum : std::uint32_t {
    attr_board_uuid = 6,
    attr_qvo_serial_number = 64,
    attr_min_driver_version = 246,
    attr_oem = 264,
    attr_oem_part_number_replacement = 265,
    attr_oem_serial_number = 266,
    attr_oem_sku = 267,
    attr_part_number_legacy = 288,
    attr_part_number_ma = 289,
    attr_part_number_pa = 290,
    attr_part_number_sku = 291,
    attr_product_name = 317,
    attr_product_name_short = 318,
};

constexpr std::size_t text_room = 128;
constexpr long maker_enterprise_number = 61759;
constexpr const char* nil_uuid = "00000000-0000-0000-0000-000000000000";

// Text tags and their attributes; 0 where a tag is not plain text.
constexpr std::uint32_t text_tags[] = {0,
                                       attr_product_name,
                                       attr_product_name_short,
                                       attr_part_number_sku,
                                       attr_part_number_pa,
                                       attr_part_number_ma,
                                       attr_oem_sku,
                                       attr_oem_serial_number,
                                       0,
                                       attr_oem_part_number_replacement,
                                       attr_qvo_serial_number,
                                       attr_min_driver_version};

}  // namespace

std::string legacy_part_number(const std::string& part_number) {
    std::string s = part_number;
    if (const auto dash = s.find('-'); dash != std::string::npos) s.erase(dash, 1);
    if (const auto underscore = s.find('_'); underscore != std::string::npos) s.erase(underscore);
    return s;
}

void parse_product_section(handle_base& h, const std::uint8_t* record,
                           const exclusion_set& excluded) {
    const auto allowed = [&](std::uint32_t a) { return !excluded.count(a); };
    if (allowed(attr_board_uuid)) h.cache_string(attr_board_uuid, nil_uuid, 37);
    walk_info_fields(record, get<std::uint16_t>(record, 2), [&](const info_field& f) {
        const std::string text = info_field_text(f);
        if (f.id < std::size(text_tags) && text_tags[f.id]) {
            if (allowed(text_tags[f.id])) h.cache_string(text_tags[f.id], text.c_str(), text_room);
            if (f.id == 4 && allowed(attr_part_number_legacy) &&
                !h.cached_string(attr_part_number_legacy))
                h.cache_string(attr_part_number_legacy, legacy_part_number(text).c_str(),
                               text_room);
        } else if (f.id == 8 && allowed(attr_oem)) {
            // The partners' enterprise numbers are not known to this library.
            if (std::atol(text.c_str()) == maker_enterprise_number) h.set_u64_value(attr_oem, 0);
        } else if (f.id == 13 && allowed(attr_board_uuid) && text.size() == 36) {
            h.cache_string(attr_board_uuid, text.c_str(), 37);
        }
    });
}

}  // namespace kbl

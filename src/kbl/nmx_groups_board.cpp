// Device groups read from the card's flash: board and product identity with
// capacities (group 28), and the option ROM (group 30).
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kbl/error_table.h"
#include "kbl/info_area.h"
#include "kbl/nmx_handle.h"
#include "kbl/record.h"

namespace kbl {
namespace {

constexpr std::uint32_t reg_features = 0x1200;
constexpr std::uint32_t reg_optrom_base = 0x1248;
constexpr std::uint32_t reg_nor_control = 0x10A8;

// Reads the information area that a pair of monitor counters names.
bool read_area(std::int32_t handle, const std::uint64_t (&location)[2], api::data_block_record& buffer) {
    buffer = {};
    static_assert(sizeof buffer.key == sizeof location);
    std::memcpy(buffer.key, location, sizeof buffer.key);
    errno = 0;
    return request(handle, req::read_data_block, &buffer) >= 0;
}

std::uint64_t load_board_information(nmx_handle& h, qvo_error* error) {
    // The monitor record's counters 2-3 and 6-7 name the card's two
    // information areas; the one at 6-7 is read first.
    api::monitor_counters_record locations{};
    if (std::uint64_t code = request_group(h, 28, req::get_monitor_counters, &locations, error)) return code;
    const std::uint64_t first[2] = {locations.counters_0[6], locations.counters_0[7]};
    const std::uint64_t second[2] = {locations.counters_0[2], locations.counters_0[3]};
    auto buffer = std::make_unique<api::data_block_record>();
    const exclusion_set excluded{343};
    const std::uint8_t* area = buffer->block;
    bool found = false;
    if (read_area(h.device_handle(), first, *buffer)) {
        found = parse_information_blocks(h, area, excluded, info_product | info_board | info_capacity);
        if (!found && read_area(h.device_handle(), second, *buffer))
            found = parse_information_blocks(h, area, excluded, info_capacity);
    } else if (read_area(h.device_handle(), second, *buffer)) {
        found = parse_information_blocks(h, area, excluded, info_product | info_board | info_capacity);
    }
    const int last_errno = errno;
    std::uint64_t oem = 0;
    if (!h.cached_u64(264, &oem)) {
        std::uint16_t vendor = 0;
        h.load_attribute(299, nullptr);
        if (h.cached_u16(299, &vendor)) {
            switch (vendor) {
            case 0x1014: h.set_u64_value(264, 2); break;
            case 0x1028: h.set_u64_value(264, 7); break;
            case 0x103C: h.set_u64_value(264, 1); break;
            case 0x1C2F: h.set_u64_value(264, 0); break;
            default: break;
            }
        }
    }
    // A chain without a capacity record still counts as loaded when the last
    // request succeeded: the values are simply missing.
    errno = last_errno;
    return h.set_group_status(28, found, error);
}

std::uint64_t option_rom_from_window(nmx_handle& h, const nor_window& w) {
    auto flags_off = [&] {
        h.set_u8_flag(275, 0);
        h.set_u8_flag(269, 0);
        h.set_u8_flag(276, 0);
    };
    const std::uint32_t features = window_read(w, reg_features) & 0x7F;
    if (features != 3 && features != 7) {
        flags_off();
        return 0;
    }
    if (h.acquire_hw_semaphore(default_hw_lease) != 0) {
        flags_off();
        return 5008;
    }
    std::uint32_t base = window_read(w, reg_optrom_base);
    if (base == 0) {
        flags_off();
        h.release_hw_semaphore();
        return 0;
    }
    if (base == 0xCAFECAFE) base = 0x1E00000;
    h.set_u8_flag(269, 1);
    h.set_u32_value(268, base);
    window_write(w, reg_nor_control, 1);
    std::uint8_t header[26] = {};
    nor_read_words(w, base, header, sizeof(header));
    const std::uint16_t signature = get<std::uint16_t>(header, 0);
    const std::uint16_t block = get<std::uint16_t>(header, 2);
    if ((signature != 0xAA55 && signature != 0x55AA) || get<std::uint32_t>(header, 4) != 0xEF1 || block >= 0x800) {
        h.set_u8_flag(276, 0);
    } else {
        h.set_u8_flag(275, signature == 0xAA55 ? 1 : 0);
        std::uint8_t version[24] = {};
        nor_read_words(w, base + 512u * block, version, sizeof(version));
        if (get<std::uint32_t>(version, 0) == 0xEF10B001) {
            const std::uint32_t major = get<std::uint32_t>(version, 4), minor = get<std::uint32_t>(version, 8);
            const std::uint32_t micro = get<std::uint32_t>(version, 12);
            const std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
            h.cache_string(274, text.c_str(), 16);
            h.set_u32_value(273, get<std::uint32_t>(version, 16));
            h.set_u32_value(270, major);
            h.set_u32_value(272, minor);
            h.set_u32_value(271, micro);
            h.set_u8_flag(276, 1);
        } else {
            h.set_u8_flag(276, 0);
        }
    }
    nor_clear_address_window(w);
    h.release_hw_semaphore();
    return 0;
}

std::uint64_t load_option_rom(nmx_handle& h, qvo_error* error) {
    const bool opened = h.nor_flash() == nullptr;
    if (opened) {
        if (std::uint64_t code = h.open_nor_flash(error)) return code;
    }
    const std::uint64_t code = option_rom_from_window(h, *h.nor_flash());
    if (opened) h.close_nor_flash(nullptr);
    if (code == 5008) {
        h.record_group_code(30, code, nullptr);
        return set_error_formatted(code, error, h.ctrl_path().c_str());
    }
    return h.record_group_code(30, code, error);
}

}  // namespace

std::uint64_t load_board_group(nmx_handle& h, std::uint16_t group, qvo_error* error, bool* handled) {
    *handled = true;
    switch (group) {
    case 28: return load_board_information(h, error);
    case 30: return load_option_rom(h, error);
    default: *handled = false; return 0;
    }
}

}  // namespace kbl

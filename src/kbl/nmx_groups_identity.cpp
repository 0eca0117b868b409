// Device groups of identity, version and state: API version, beacon,
// preallocation, card information, paths, driver and firmware versions,
// time stamps, management controller version, state and flags.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kbl/driver_param.h"
#include "kbl/error_table.h"
#include "kbl/nmx_groups.h"
#include "kbl/nmx_handle.h"
#include "kbl/record.h"

namespace kbl {
namespace {

// Version words pack major in bits 20-29, minor in 10-19 and micro in 0-9.
struct version_parts {
    std::uint32_t major, minor, micro;
};
version_parts unpack(std::uint32_t word) { return {(word >> 20) & 0x3FF, (word >> 10) & 0x3FF, word & 0x3FF}; }
std::string dotted(version_parts v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.micro);
}

std::uint64_t load_api_version(nmx_handle& h, qvo_error* error) {
    api::api_version_record r{};
    const std::uint64_t code = request_group(h, 1, req::get_api_version, &r, error);
    if (code != 0) {
        h.set_u8_flag(142, 0);
        return code;
    }
    const std::uint32_t major = r.major;
    const std::uint32_t minor = r.minor;
    h.set_u8_flag(142, major == 113 && minor >= 2 ? 1 : 0);
    h.set_u32_value(143, major);
    h.set_u32_value(144, minor);
    return 0;
}

std::uint64_t load_beacon(nmx_handle& h, qvo_error* error) {
    std::uint8_t state = 0;
    const int result = beacon_query(h.device_handle(), &state);
    if (result < 0) return h.record_group_code(3, code_of_errno(result), error);
    h.record_group_code(3, 0, error);
    h.set_u8_flag(3, state);
    return 0;
}

std::uint64_t load_prealloc(nmx_handle& h, qvo_error* error) {
    if (std::uint64_t code = h.load_attribute(343, error)) return code;
    const std::string serial = h.cached_string(343);
    auto param = std::make_unique<driver_param>();
    std::memset(param.get(), 0, sizeof(driver_param));
    std::snprintf(param->name, sizeof(param->name), "%s", "QVO_PREALLOCATE_MEMORY");
    param->type = param_text;
    const int result = driver_param_get(h.device_handle(), param.get());
    if (result != 0) return h.record_group_code(4, code_of_errno(result) ? code_of_errno(result) : err_internal, error);
    h.record_group_code(4, 0, error);
    const std::string list(reinterpret_cast<const char*>(param->value),
                           strnlen(reinterpret_cast<const char*>(param->value), param_value_size));
    h.set_u8_flag(315, serial_listed(list, serial) ? 1 : 0);
    return 0;
}

std::uint64_t load_card_info(nmx_handle& h, std::uint16_t group, qvo_error* error) {
    api::card_info_record r{};
    if (std::uint64_t code = request_group(h, group, req::get_card_info, &r, error)) return code;
    if (group == 8) {
        // The driver's label is the device's name here, its name the label.
        const std::string name = get_text(r.label);
        const std::string label = get_text(r.name);
        if (!name.empty()) h.cache_string(36, name.c_str(), 100);
        if (!label.empty()) h.cache_string(35, label.c_str(), 255);
        return 0;
    }
    std::int32_t position = r.settings[0].position;
    if (position < 0) position = 0;
    h.set_u16_value(308, static_cast<std::uint16_t>(position));
    std::string location;
    if (location_in_adapter_text(r.settings[0].location_kind, position, &location))
        h.cache_string(243, location.c_str(), 50);
    // The driver sends the board's serial number and the card's persistent
    // identifier (its product UUID).
    h.cache_string(343, get_text(r.serial).c_str(), 129);
    h.cache_string(306, get_text(r.identifier).c_str(), 129);
    h.set_u8_flag(313, r.device_flags[0]);
    h.set_u8_flag(314, r.device_flags[1]);
    h.set_u16_value(133, r.bring_up);
    h.set_u16_value(403, r.word_897 & 0xFF);
    h.set_u8_flag(401, static_cast<std::uint8_t>(r.word_897 >> 8));
    h.set_u64_value(149, r.one ? 1 : 0);
    return 0;
}

std::uint64_t load_paths(nmx_handle& h, qvo_error* error) {
    if (std::uint64_t code = h.load_attribute(36, error)) return h.record_group_code(10, code, nullptr);
    if (const char* name = h.cached_string(36)) {
        h.cache_string(37, (std::string("\\\\.\\") + name).c_str(), 1024);
        h.cache_string(29, (std::string("/dev/") + name).c_str(), 255);
    }
    return h.record_group_code(10, 0, error);
}

std::uint64_t load_driver_version(nmx_handle& h, qvo_error* error) {
    api::version_record r{};
    if (std::uint64_t code = request_group(h, 11, req::get_version, &r, error)) return code;
    const std::uint32_t major = r.major, minor = r.minor;
    const std::uint32_t micro = r.micro, build = r.build;
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u", major, minor, micro);
    h.cache_string(51, text, 32);
    h.set_u32_value(48, major);
    h.set_u32_value(50, minor);
    h.set_u32_value(49, micro);
    h.set_u32_value(46, build);
    h.set_u8_flag(234, r.leb_map_present ? 1 : 0);
    h.set_u8_flag(44, r.build_flags & 1);
    h.set_u8_flag(43, (r.build_flags >> 1) & 1);
    h.set_u8_flag(45, (r.build_flags >> 2) & 1);
    return 0;
}

std::uint64_t load_fw_versions(nmx_handle& h, qvo_error* error) {
    api::fw_version_record r{};
    if (std::uint64_t code = request_group(h, 15, req::get_fw_version, &r, error)) return code;
    const std::uint32_t revision = r.build;
    const version_parts current = unpack(r.version);
    h.set_u32_value(89, revision);
    h.set_u32_value(85, current.major);
    h.set_u32_value(87, current.minor);
    h.set_u32_value(86, current.micro);
    h.set_u64_value(88, (revision & 0xC0000000u) ? 1 : 0);
    h.cache_string(90, dotted(current).c_str(), 16);
    h.set_u32_value(98, r.word_16);
    const version_parts low = unpack(r.supported_min);
    const version_parts high = unpack(r.supported_limit);
    h.set_u32_value(95, low.major);
    h.set_u32_value(97, low.minor);
    h.set_u32_value(96, low.micro);
    h.set_u32_value(92, high.major);
    h.set_u32_value(94, high.minor);
    h.set_u32_value(93, high.micro);
    // Firmware older than the barrier must pass through it before any later version.
    if ((revision & 0x3FFFFFFFu) <= 42894) {
        h.set_u32_value(84, 42895);
        h.set_u32_value(81, 5);
        h.set_u32_value(83, 0);
        h.set_u32_value(82, 1);
        h.set_u32_value(39, 2);
        h.set_u32_value(41, 1);
        h.set_u32_value(40, 0);
        h.set_u32_value(38, 0);
        h.cache_string(42, "2.1.0.0", 32);
    }
    return 0;
}

std::uint64_t load_family_nodes(nmx_handle& h, qvo_error* error) {
    static const int node_codes[9] = {-1, 0, -1, -1, 3, 4, 5, 6, 7};
    api::fw_family_record r{};
    // The identification bytes of a node may run on over its version fields.
    const std::uint8_t* id_bytes = reinterpret_cast<const std::uint8_t*>(&r) + offsetof(api::fw_family_record, identity);
    std::string text;
    for (int guard = 0; guard < 4096; ++guard) {
        if (request(h.device_handle(), req::get_fw_family, &r) < 0 || r.cursor == 0) break;
        const std::uint8_t type = r.kind;
        if (type > 8 || node_codes[type] < 0) break;
        char id[32] = {};
        const std::uint8_t n = r.count;
        if (n != 0) {
            // Each id byte is written at its own position, as the firmware tools print it.
            for (std::uint8_t i = 0; i < n && i < 31; ++i) std::snprintf(id + i, sizeof(id) - i, "%x", id_bytes[i]);
        } else {
            std::uint32_t first = 0;
            std::memcpy(&first, r.identity, sizeof first);
            std::snprintf(id, sizeof(id), "%lx", static_cast<unsigned long>(first));
        }
        char node[160];
        std::snprintf(node, sizeof(node), "%u:%s,0x%x,0x%x,%u.%u.%u.%u;", node_codes[type], id, r.words[4],
                      r.words[5], r.words[0], r.words[1], r.words[2], r.words[3]);
        text += node;
    }
    if (text.empty()) return h.set_group_status(16, false, error);
    h.cache_string(91, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
    return h.record_group_code(16, 0, error);
}

std::uint64_t load_timestamps(nmx_handle& h, qvo_error* error) {
    api::timestamps_record r{};
    if (std::uint64_t code = request_group(h, 29, req::get_timestamps, &r, error)) return code;
    h.set_time_value(277, r.origin);
    h.set_time_value(65, r.first_use);
    return 0;
}

}  // namespace

void store_smp_app_version(handle_base& h, std::uint32_t app_version) {
    // The application version's bytes: nano, micro, minor, major.
    std::uint8_t app[4];
    std::memcpy(app, &app_version, sizeof app);
    h.set_u8_flag(362, app[3]);
    h.set_u8_flag(364, app[2]);
    h.set_u8_flag(363, app[1]);
    h.set_u8_flag(365, app[0]);
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", app[3], app[2], app[1], app[0]);
    h.cache_string(366, text, 16);
}

namespace {

std::uint64_t load_smp_version(nmx_handle& h, qvo_error* error) {
    api::smp_version_record r{};
    if (std::uint64_t code = request_group(h, 33, req::get_smp_version, &r, error)) return code;
    if (r.present[0] == 0) return 0;
    store_smp_app_version(h, r.app_version);
    return 0;
}

std::uint64_t map_bits(std::uint32_t source, const std::uint64_t (&map)[32]) {
    std::uint64_t out = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (source & (1u << bit)) out |= map[bit];
    return out;
}

std::uint64_t load_state(nmx_handle& h, qvo_error* error) {
    api::state_record r{};
    if (std::uint64_t code = request_group(h, 35, req::get_state, &r, error)) return code;
    static const std::uint64_t minimal_map[32] = {
        0x1, 0x4, 0x2, 1u << 3, 1u << 4, 1u << 5, 1u << 6, 1u << 7, 1u << 8, 1u << 9, 1u << 10,
        1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15, 1u << 16, 1u << 17, 0x40000, 0x40000};
    static const std::uint64_t failure_map[32] = {
        0x1, 0x2, 0x4, 0x8, 0x8000, 0x10, 0x20, 0x40, 0x80, 0x80, 0x100, 0x200, 0x400,
        0x800, 0x20000, 0x10000, 0x40000, 0x40000, 0x1000, 0x2000, 0x4000, 0x1, 0x80000, 0x100000, 0x200000};
    int state = -1;
    const std::uint32_t code = r.state;
    if (r.minimal) {
        state = 5;
        h.set_u64_value(248, map_bits(r.minimal_reasons, minimal_map));
    } else if (r.client_kind > 1) {
        state = 4;
    } else {
        switch (code) {
        case 1: state = 0; break;
        case 2: case 4: case 5: state = 1; break;
        case 6: state = 2; break;
        case 7: state = 3; break;
        case 8: case 9: state = 7; break;
        case 10: state = 6; break;
        default: break;
        }
    }
    if (state >= 0) {
        h.set_u64_value(179, static_cast<std::uint64_t>(state));
        if (state == 6) h.set_u64_value(140, map_bits(r.failure_reason, failure_map));
    }
    const auto progress = static_cast<std::int32_t>(r.progress);
    if (progress > 0) h.set_u16_value(26, static_cast<std::uint16_t>(progress & 0xFFFF));
    return 0;
}

std::uint64_t load_flags(nmx_handle& h, qvo_error* error) {
    api::nv_flags_record r{};
    if (std::uint64_t code = request_group(h, 37, req::get_nv_flags, &r, error)) return code;
    h.set_u8_flag(59, r.endurance_reset ? 1 : 0);
    h.set_u8_flag(263, r.scan_skipped ? 1 : 0);
    return 0;
}

std::uint64_t load_unactivated(nmx_handle& h, qvo_error* error) {
    api::board_revision_record r{};
    const int result = request(h.device_handle(), req::get_board_revision, &r);
    const std::uint64_t failed = result < 0 ? code_of_errno(result) : 0;
    if (failed) return h.record_group_code(39, failed, error);
    const std::uint32_t word = r.version, revision = r.revision;
    if (word == 0xCAFECAFE || revision == 0xCAFECAFE) return h.record_group_code(39, err_not_implemented, error);
    const version_parts v = unpack(word);
    const std::string text = dotted(v);
    for (std::uint32_t base : {99u, 75u}) {
        // fw and fpga rows: major, micro, minor, revision, version at base..base+4
        h.set_u32_value(base, v.major);
        h.set_u32_value(base + 1, v.micro);
        h.set_u32_value(base + 2, v.minor);
        h.set_u32_value(base + 3, revision);
        h.cache_string(base + 4, text.c_str(), 16);
    }
    return h.record_group_code(39, 0, error);
}

}  // namespace

bool location_in_adapter_text(std::uint32_t layout, std::int32_t position, std::string* text) {
    if (layout > 16) {
        text->clear();
        return true;
    }
    switch (layout) {
    case 1: case 11: case 12: case 15:
        *text = std::to_string(position) + " Center";
        return true;
    case 2: case 3: case 14:
        *text = position == 0 ? "0 Upper" : position == 1 ? "1 Lower" : "Unknown";
        return true;
    case 4: case 5:
        *text = position < 4 ? std::to_string(position) + " Lower" : std::to_string(position - 4) + " Upper";
        return true;
    default:
        return false;
    }
}

std::uint64_t load_identity_group(nmx_handle& h, std::uint16_t group, qvo_error* error, bool* handled) {
    *handled = true;
    switch (group) {
    case 1: return load_api_version(h, error);
    case 3: return load_beacon(h, error);
    case 4: return load_prealloc(h, error);
    case 7: return h.record_group_code(7, err_not_implemented, error);
    case 8:
    case 9: return load_card_info(h, group, error);
    case 10: return load_paths(h, error);
    case 11: return load_driver_version(h, error);
    case 15: return load_fw_versions(h, error);
    case 16: return load_family_nodes(h, error);
    case 29: return load_timestamps(h, error);
    case 33: return load_smp_version(h, error);
    case 35: return load_state(h, error);
    case 37: return load_flags(h, error);
    case 39: return load_unactivated(h, error);
    case 43:
        h.cache_string(52, library_build_version(), 512);
        return h.record_group_code(43, 0, error);
    default: *handled = false; return 0;
    }
}

}  // namespace kbl

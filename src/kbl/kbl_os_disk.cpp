// Disk handles, their table and records, and device path resolution.
#include "kbl/kbl_os_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "kbl/error_table.h"
#include "kbl/kbl_os_layer.h"
#include "kbl/library_state.h"

namespace kbl_os {
namespace {

constexpr std::size_t path_capacity = 260;

struct row {
    const char* name;
    kbl::attribute_type type;
};
constexpr row rows[attribute_count] = {
    {"none", kbl::attribute_type::none},
    {"allocated_from_uid", kbl::attribute_type::string},
    {"cluster_name", kbl::attribute_type::string},
    {"device_major", kbl::attribute_type::u32},
    {"device_minor", kbl::attribute_type::u32},
    {"device_name", kbl::attribute_type::string},
    {"device_path", kbl::attribute_type::string},
    {"file_system_flags", kbl::attribute_type::u64},
    {"file_system_label", kbl::attribute_type::string},
    {"file_system_type", kbl::attribute_type::u64},
    {"ip_address", kbl::attribute_type::string},
    {"is_nmx", kbl::attribute_type::u8},
    {"model", kbl::attribute_type::string},
    {"persistent_uid", kbl::attribute_type::string},
    {"physical_extent_count", kbl::attribute_type::u64},
    {"physical_extent_size_bytes", kbl::attribute_type::u64},
    {"raid_status", kbl::attribute_type::u64},
    {"raid_type", kbl::attribute_type::u64},
    {"scsi_device_type", kbl::attribute_type::string},
    {"sector_count", kbl::attribute_type::u64},
    {"sector_size_bytes", kbl::attribute_type::u32},
    {"serial_number", kbl::attribute_type::string},
    {"size_bytes", kbl::attribute_type::u64},
    {"storage_allocated_from", kbl::attribute_type::u64},
    {"storage_used_by", kbl::attribute_type::u64},
    {"stripe_size_bytes", kbl::attribute_type::u64},
    {"transport_type", kbl::attribute_type::string},
    {"used_bytes", kbl::attribute_type::u64},
    {"vendor", kbl::attribute_type::string},
};

const std::uint16_t disk_group[] = {1, 3, 4, 5, 6, 11, 12, 13, 18, 19, 20, 21, 22, 26, 28, 0};
const std::uint16_t* const disk_rows[] = {disk_group};

void disk_tables_free() { kbl::free_kind_tables(disk_tables()); }

}  // namespace

kbl::attribute_type type_of(std::uint32_t attribute) {
    return attribute < attribute_count ? rows[attribute].type : kbl::attribute_type::none;
}

const char* name_of(std::uint32_t attribute) { return attribute < attribute_count ? rows[attribute].name : "internal data"; }

const char* display_name(std::uint32_t attribute) {
    if (attribute == 0) return rows[0].name;
    if (attribute >= attribute_count || access_code() != kbl::library_access_code()) return "internal data";
    return rows[attribute].name;
}

bool has_access(const kbl::handle_base& h) { return access_code() == kbl::library_access_code() || h.internal_access(); }

disk_record make_disk_record(const qvo::storage::disk& d) {
    disk_record r;
    r.device_path = "\\\\?\\" + d.name;
    r.device_name = d.name;
    r.size_bytes = d.size_bytes;
    r.sector_size_bytes = d.sector_size_bytes;
    r.sector_count = d.sector_size_bytes ? d.size_bytes / d.sector_size_bytes : 0;
    for (const std::string* part : {&d.vendor, &d.product, &d.revision, &d.serial}) {
        if (part->empty()) continue;
        if (!r.persistent_uid.empty()) r.persistent_uid += "_";
        r.persistent_uid += *part;
    }
    r.serial_number = d.serial;
    if (!d.address.empty()) r.persistent_uid += "_" + d.address;
    for (char& c : r.persistent_uid) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == ',') c = '_';
    }
    r.is_nmx = r.persistent_uid.compare(0, 7, "Veltra_") == 0;
    return r;
}

disk_handle* as_disk_handle(kbl::handle_base* h) {
    return kbl::handle_base::is_live(h) ? dynamic_cast<disk_handle*>(h) : nullptr;
}

kbl::kind_tables& disk_tables() {
    static kbl::kind_tables tables;
    return tables;
}

bool disk_tables_init() {
    if (disk_tables().built) return true;
    if (!kbl::build_kind_tables(disk_tables(), disk_rows, 1)) return false;
    register_cleanup(disk_tables_free);
    return true;
}

std::uint64_t disk_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group, qvo_error* error) {
    if (attribute >= attribute_count) return kbl::set_error(kbl::err_no_interface, error);
    return kbl::kind_attribute_group(disk_tables(), attribute, group, error);
}

std::uint64_t disk_handle::lookup_cached(std::uint32_t attribute, qvo_error* error) {
    if (holds(type_of(attribute), attribute)) return 0;
    return kbl::set_error_formatted(kbl::err_not_available, error, display_name(attribute));
}

std::uint64_t disk_handle::load_attribute_group(std::uint16_t group, qvo_error* error) {
    if (group == 1) {
        // The platform's disk service gives these; it has no major and minor
        // numbers, SCSI type, transport, vendor or model of a disk.
        set_u8_flag(is_nmx, record_.is_nmx ? 1 : 0);
        cache_string(device_name, record_.device_name.c_str(), static_cast<std::uint32_t>(record_.device_name.size() + 1));
        cache_string(device_path, record_.device_path.c_str(), static_cast<std::uint32_t>(record_.device_path.size() + 1));
        cache_string(persistent_uid, record_.persistent_uid.c_str(),
                     static_cast<std::uint32_t>(record_.persistent_uid.size() + 1));
        cache_string(serial_number, record_.serial_number.c_str(),
                     static_cast<std::uint32_t>(record_.serial_number.size() + 1));
        set_u32_value(sector_size_bytes, record_.sector_size_bytes);
        set_u64_value(sector_count, record_.sector_count);
        set_u64_value(size_bytes, record_.size_bytes);
    }
    return record_group_code(group, 0, error);
}

int resolve_device_path(char* out, const char* name) {
    const std::size_t length = std::strlen(name);
    std::string result;
    if (length >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        std::string mount = name;
        if (mount.back() != '\\') mount += '\\';
        char volume[path_capacity];
        if (!GetVolumeNameForVolumeMountPointA(mount.c_str(), volume, sizeof(volume))) return -EINVAL;
        result = volume;
    } else if (strncasecmp(name, "/dev/zdv", 8) == 0) {
        if (length - 5 + 4 >= path_capacity) return -EFBIG;
        std::snprintf(out, path_capacity, "\\\\.\\%s", name + 5);
        return 0;
    } else if (strncasecmp(name, "\\\\.\\zdv", 7) == 0) {
        if (length >= path_capacity) return -EFBIG;
        std::snprintf(out, path_capacity, "%s", name);
        return 0;
    } else {
        const bool prefixed = length >= 5 && (std::strncmp(name, "\\\\.\\", 4) == 0 || std::strncmp(name, "\\\\?\\", 4) == 0);
        result = prefixed ? std::string(name) : "\\\\.\\" + std::string(name);
        if (result.size() + 1 > path_capacity) return -EINVAL;
    }
    if (result.size() > 2 && result[2] == '?') result[2] = '.';
    if (!result.empty() && result.back() == '\\') result.pop_back();
    std::snprintf(out, path_capacity, "%s", result.c_str());
    return 0;
}

}  // namespace kbl_os

// The storage layer's disk functions: walking and finding disks, comparing
// them, and the availability and value families of their attributes.
#include <strings.h>

#include <cstring>
#include <new>

#include "kbl/accessors.h"
#include "kbl/error_table.h"
#include "kbl/kbl_os.h"
#include "kbl/kbl_os_disk.h"

using kbl::clear_error;
using kbl::set_error;

namespace kbl_os {
namespace {

// Availability of a layer attribute that no device function shares: the
// guarded ones need the access code the layer was started with.
bool has_attribute(kbl::handle_base* h, std::uint32_t a, bool guarded, qvo_error* error) {
    if (!kbl::handle_base::is_live(h)) {
        set_error(kbl::err_invalid_handle, error);
        return false;
    }
    std::uint16_t group = 0;
    if (guarded) {
        if (kbl::kind_attribute_group(disk_tables(), a, &group, error) != 0) return false;
        if (!has_access(*h)) {
            kbl::set_error_formatted(kbl::err_not_available, error, name_of(a));
            return false;
        }
    }
    if (h->attribute_group(a, &group, error) != 0) return false;
    if (h->ensure_attribute(a, error) != 0) return false;
    return h->lookup_cached(a, error) == 0;
}

// Value of a disk attribute: the default on any failure.
template <typename V>
typename V::type get_attribute(kbl::handle_base* h, std::uint32_t a, bool guarded, qvo_error* error) {
    clear_error(error);
    if (!kbl::handle_base::is_live(h)) {
        set_error(kbl::err_invalid_handle, error);
        return kbl::default_value<V>();
    }
    if (h->kind() != disk_kind || !as_disk_handle(h)) {
        set_error(kbl::err_no_interface, error);
        return kbl::default_value<V>();
    }
    std::uint16_t group = 0;
    if (guarded) {
        if (kbl::kind_attribute_group(disk_tables(), a, &group, error) != 0) return kbl::default_value<V>();
        if (!has_access(*h)) {
            kbl::set_error_formatted(kbl::err_not_available, error, name_of(a));
            return kbl::default_value<V>();
        }
    }
    if (h->attribute_group(a, &group, error) != 0) return kbl::default_value<V>();
    if (h->ensure_attribute(a, error) != 0) return kbl::default_value<V>();
    typename V::type value = kbl::default_value<V>();
    V::read(*h, a, &value);
    return value;
}

// A new disk handle for snapshot entry `index`, or null.
disk_handle* disk_at(const qvo::storage::snapshot& snap, std::size_t index) {
    if (index >= snap.disks.size()) return nullptr;
    return new (std::nothrow) disk_handle(make_disk_record(snap.disks[index]), index);
}

bool same_path(const std::string& lhs, const char* rhs) {
    char a[260], b[260];
    if (resolve_device_path(a, lhs.c_str()) != 0 || resolve_device_path(b, rhs) != 0) return false;
    return strcasecmp(a, b) == 0;
}

}  // namespace
}  // namespace kbl_os

using namespace kbl_os;

extern "C" {

bool kbl_os_disk_iterate(kbl_handle** cursor, bool destroy_previous, qvo_error* error) {
    clear_error(error);
    if (!cursor) return false;
    if (!disk_tables_init()) {
        set_error(kbl::err_no_memory, error);
        return false;
    }
    disk_handle* previous = as_disk_handle(*cursor);
    const std::size_t next = previous ? previous->index() + 1 : 0;
    const qvo::storage::snapshot snap = qvo::storage::take_snapshot();
    disk_handle* h = disk_at(snap, next);
    if (!h && next < snap.disks.size()) {
        set_error(kbl::err_no_memory, error);
        return false;
    }
    if (destroy_previous) delete previous;
    *cursor = h;
    return h != nullptr;
}

std::uint64_t kbl_os_disk_create_handle_by_path(kbl_handle** out, qvo_error* error, const char* path) {
    clear_error(error);
    if (!out || !path) return set_error(kbl::err_invalid_input, error);
    if (!disk_tables_init()) return set_error(kbl::err_no_memory, error);
    const qvo::storage::snapshot snap = qvo::storage::take_snapshot();
    for (std::size_t i = 0; i < snap.disks.size(); ++i) {
        if (!same_path(snap.disks[i].name, path)) continue;
        disk_handle* h = disk_at(snap, i);
        if (!h) return set_error(kbl::err_no_memory, error);
        *out = h;
        return 0;
    }
    return set_error(kbl::err_not_found, error);
}

std::uint64_t kbl_os_disk_create_by_copy(kbl_handle* source, kbl_handle** out, qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(kbl::err_invalid_input, error);
    if (!disk_tables_init()) return set_error(kbl::err_no_memory, error);
    disk_handle* from = as_disk_handle(source);
    if (!from) return set_error(kbl::err_invalid_handle, error);
    auto* h = new (std::nothrow) disk_handle(from->record(), from->index());
    if (!h) return set_error(kbl::err_no_memory, error);
    *out = h;
    return 0;
}

bool kbl_os_is_disk(const char* path) {
    if (!path || !disk_tables_init()) return false;
    const qvo::storage::snapshot snap = qvo::storage::take_snapshot();
    for (const auto& d : snap.disks)
        if (same_path(make_disk_record(d).device_path, path)) return true;
    return false;
}

int kbl_os_compare_disk(kbl_handle* lhs, kbl_handle* rhs) {
    const char* a = kbl_os_persistent_uid(lhs, nullptr);
    const char* b = kbl_os_persistent_uid(rhs, nullptr);
    const int order = std::strcmp(a, b);  // strcmp compares as unsigned characters
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::uint64_t kbl_os_clear_cache(kbl_handle* handle, qvo_error* error) {
    clear_error(error);
    disk_handle* h = as_disk_handle(handle);
    if (!h) return set_error(kbl::err_invalid_handle, error);
    h->clear_cache();
    return 0;
}

std::uint64_t kbl_os_persistent_paths(kbl_handle* handle, char*** paths, std::uint16_t* count, qvo_error* error) {
    clear_error(error);
    disk_handle* h = as_disk_handle(handle);
    if (!h) return set_error(kbl::err_invalid_handle, error);
    return h->persistent_paths(paths, count, error);
}

// Availability functions shared with the device library's functions of the
// same attribute number: they answer through the handle alone.
bool kbl_os_has_device_minor(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, device_minor, e); }
bool kbl_os_has_device_name(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, device_name, e); }
bool kbl_os_has_device_path(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, device_path, e); }
bool kbl_os_has_ip_address(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, ip_address, e); }
bool kbl_os_has_is_nmx(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, is_nmx, e); }
bool kbl_os_has_model(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, model, e); }
bool kbl_os_has_persistent_uid(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, persistent_uid, e); }
bool kbl_os_has_physical_extent_count(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, physical_extent_count, e); }
bool kbl_os_has_physical_extent_size_bytes(kbl_handle* h, qvo_error* e) {
    return kbl::has_shared(h, physical_extent_size_bytes, e);
}
bool kbl_os_has_scsi_device_type(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, scsi_device_type, e); }
bool kbl_os_has_sector_count(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, sector_count, e); }
bool kbl_os_has_sector_size_bytes(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, sector_size_bytes, e); }
bool kbl_os_has_serial_number(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, serial_number, e); }
bool kbl_os_has_size_bytes(kbl_handle* h, qvo_error* e) { return kbl::has_shared(h, size_bytes, e); }
// The layer's own availability functions.
bool kbl_os_has_device_major(kbl_handle* h, qvo_error* e) { return has_attribute(h, device_major, true, e); }
bool kbl_os_has_transport_type(kbl_handle* h, qvo_error* e) { return has_attribute(h, transport_type, false, e); }
bool kbl_os_has_vendor(kbl_handle* h, qvo_error* e) { return has_attribute(h, vendor, false, e); }

std::uint32_t kbl_os_device_major(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_u32>(h, device_major, true, e); }
std::uint32_t kbl_os_device_minor(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_u32>(h, device_minor, true, e); }
const char* kbl_os_device_name(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_text>(h, device_name, false, e); }
const char* kbl_os_device_path(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_text>(h, device_path, false, e); }
const char* kbl_os_ip_address(kbl_handle* h, qvo_error* e) {
    // Only a cluster has an address, and this layer offers no cluster.
    clear_error(e);
    if (!kbl::handle_base::is_live(h)) set_error(kbl::err_invalid_handle, e);
    else set_error(kbl::err_no_interface, e);
    return "";
}
bool kbl_os_is_nmx(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_u8>(h, is_nmx, true, e) != 0; }
const char* kbl_os_model(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_text>(h, model, false, e); }
const char* kbl_os_persistent_uid(kbl_handle* h, qvo_error* e) {
    return get_attribute<kbl::value_text>(h, persistent_uid, false, e);
}
std::uint64_t kbl_os_physical_extent_count(kbl_handle* h, qvo_error* e) {
    clear_error(e);
    return set_error(kbl::handle_base::is_live(h) ? kbl::err_no_interface : kbl::err_invalid_handle, e), 0;
}
std::uint64_t kbl_os_physical_extent_size_bytes(kbl_handle* h, qvo_error* e) {
    clear_error(e);
    return set_error(kbl::handle_base::is_live(h) ? kbl::err_no_interface : kbl::err_invalid_handle, e), 0;
}
const char* kbl_os_scsi_device_type(kbl_handle* h, qvo_error* e) {
    return get_attribute<kbl::value_text>(h, scsi_device_type, false, e);
}
std::uint64_t kbl_os_sector_count(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_u64>(h, sector_count, false, e); }
std::uint32_t kbl_os_sector_size_bytes(kbl_handle* h, qvo_error* e) {
    return get_attribute<kbl::value_u32>(h, sector_size_bytes, false, e);
}
const char* kbl_os_serial_number(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_text>(h, serial_number, false, e); }
std::uint64_t kbl_os_size_bytes(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_u64>(h, size_bytes, false, e); }
const char* kbl_os_transport_type(kbl_handle* h, qvo_error* e) {
    return get_attribute<kbl::value_text>(h, transport_type, false, e);
}
const char* kbl_os_vendor(kbl_handle* h, qvo_error* e) { return get_attribute<kbl::value_text>(h, vendor, false, e); }

}  // extern "C"

// The operating-system storage layer carried by the device library: the
// host's disks behind the kbl_os_* functions. It shares the library's error
// record, message tables and handle base.
#pragma once

#include <cstdint>

#include "kbl/kbl.h"

extern "C" {

// Starts the layer once per process with the access code for its restricted
// attributes; a second call answers 0. 13 when it cannot start.
std::uint64_t kbl_os_init(std::uint64_t access_code, qvo_error* error);
// Runs the layer's clean-ups and marks it stopped; nothing when not started.
void kbl_os_fini();
std::uint64_t kbl_os_destroy(kbl_handle** handle, qvo_error* error);

// Disks: a walk over the host's disks, lookups by path (drive letters, device
// names with or without "\\.\", control devices), copies and comparison by
// persistent uid.
bool kbl_os_disk_iterate(kbl_handle** cursor, bool destroy_previous, qvo_error* error);
std::uint64_t kbl_os_disk_create_handle_by_path(kbl_handle** out, qvo_error* error, const char* path);
std::uint64_t kbl_os_disk_create_by_copy(kbl_handle* source, kbl_handle** out, qvo_error* error);
bool kbl_os_is_disk(const char* path);
int kbl_os_compare_disk(kbl_handle* lhs, kbl_handle* rhs);
std::uint64_t kbl_os_clear_cache(kbl_handle* handle, qvo_error* error);
std::uint64_t kbl_os_persistent_paths(kbl_handle* handle, char*** paths, std::uint16_t* count, qvo_error* error);

// Disk attributes: availability and value.
bool kbl_os_has_device_major(kbl_handle* h, qvo_error* e);
std::uint32_t kbl_os_device_major(kbl_handle* h, qvo_error* e);
bool kbl_os_has_device_minor(kbl_handle* h, qvo_error* e);
std::uint32_t kbl_os_device_minor(kbl_handle* h, qvo_error* e);
bool kbl_os_has_device_name(kbl_handle* h, qvo_error* e);
const char* kbl_os_device_name(kbl_handle* h, qvo_error* e);
bool kbl_os_has_device_path(kbl_handle* h, qvo_error* e);
const char* kbl_os_device_path(kbl_handle* h, qvo_error* e);
bool kbl_os_has_ip_address(kbl_handle* h, qvo_error* e);
const char* kbl_os_ip_address(kbl_handle* h, qvo_error* e);
bool kbl_os_has_is_nmx(kbl_handle* h, qvo_error* e);
bool kbl_os_is_nmx(kbl_handle* h, qvo_error* e);
bool kbl_os_has_model(kbl_handle* h, qvo_error* e);
const char* kbl_os_model(kbl_handle* h, qvo_error* e);
bool kbl_os_has_persistent_uid(kbl_handle* h, qvo_error* e);
const char* kbl_os_persistent_uid(kbl_handle* h, qvo_error* e);
bool kbl_os_has_physical_extent_count(kbl_handle* h, qvo_error* e);
std::uint64_t kbl_os_physical_extent_count(kbl_handle* h, qvo_error* e);
bool kbl_os_has_physical_extent_size_bytes(kbl_handle* h, qvo_error* e);
std::uint64_t kbl_os_physical_extent_size_bytes(kbl_handle* h, qvo_error* e);
bool kbl_os_has_scsi_device_type(kbl_handle* h, qvo_error* e);
const char* kbl_os_scsi_device_type(kbl_handle* h, qvo_error* e);
bool kbl_os_has_sector_count(kbl_handle* h, qvo_error* e);
std::uint64_t kbl_os_sector_count(kbl_handle* h, qvo_error* e);
bool kbl_os_has_sector_size_bytes(kbl_handle* h, qvo_error* e);
std::uint32_t kbl_os_sector_size_bytes(kbl_handle* h, qvo_error* e);
bool kbl_os_has_serial_number(kbl_handle* h, qvo_error* e);
const char* kbl_os_serial_number(kbl_handle* h, qvo_error* e);
bool kbl_os_has_size_bytes(kbl_handle* h, qvo_error* e);
std::uint64_t kbl_os_size_bytes(kbl_handle* h, qvo_error* e);
bool kbl_os_has_transport_type(kbl_handle* h, qvo_error* e);
const char* kbl_os_transport_type(kbl_handle* h, qvo_error* e);
bool kbl_os_has_vendor(kbl_handle* h, qvo_error* e);
const char* kbl_os_vendor(kbl_handle* h, qvo_error* e);
// kbl_os_trim_active and kbl_os_trim_supported are the host handle's
// accessors of the same names (kbl.h).

}  // extern "C"

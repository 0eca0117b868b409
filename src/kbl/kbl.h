// The device library's exported interface: start-up, handles, the accessor
// families over device and host attributes, and the UUID helpers.
//
// Conventions (every kbl_* function):
// - The error record is the last argument and may be null. Functions clear it
//   first and return the code they store in it (0 is success); the availability
//   functions kbl_has_<attr> and kbl_is_handle_open do not clear it.
// - A read accessor that fails returns the type's default (0, 0.0f, or a pointer
//   to an empty text, never null). Texts belong to the handle and stay readable
//   until it is destroyed.
// - Handles are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kbl/qvo_error.h"

namespace kbl {
class handle_base;
}
// Every library object (device, host, and the storage layer's disks).
using kbl_handle = kbl::handle_base;

extern "C" {

// Start-up and shutdown.
std::uint64_t kbl_init(std::uint64_t access_code, qvo_error* error);
void kbl_fini();
bool kbl_is_driver_loaded();
// The base layer alone: the error texts, without opening any device. The
// code given here unlocks nothing.
std::uint64_t kbl_base_init(std::uint64_t client_code, qvo_error* error);
void kbl_base_fini();
std::uint64_t kbl_destroy(kbl_handle** handle, qvo_error* error);
std::uint64_t kbl_host_create(kbl_handle** host, qvo_error* error);

// Generic handle functions.
std::uint64_t kbl_open(kbl_handle* handle, qvo_error* error);
std::uint64_t kbl_close(kbl_handle* handle, qvo_error* error);
bool kbl_is_handle_open(kbl_handle* handle, qvo_error* error);
std::uint64_t kbl_clear_cache(kbl_handle* handle, qvo_error* error);
std::uint64_t kbl_persistent_paths(kbl_handle* handle, char*** paths, std::uint16_t* count,
                                   qvo_error* error);

// Long-running operations: start, poll, and collect the result.
std::uint64_t kbl_op_start(kbl_handle* operation, qvo_error* error);
bool kbl_op_is_running(kbl_handle* operation);
std::uint8_t kbl_op_get_progress_percent(kbl_handle* operation);
std::uint64_t kbl_op_wait_for_result(kbl_handle* operation, qvo_error* error);

// Device handles.
std::uint64_t kbl_nmx_create_by_name(const char* name, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_nmx_create_by_index(std::int32_t number, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_nmx_create_by_copy(kbl_handle* source, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_nmx_create_by_vsu(kbl_handle* vsu, kbl_handle** out, qvo_error* error);
bool kbl_nmx_iterate(kbl_handle** cursor, bool destroy_previous, qvo_error* error);
std::uint64_t kbl_nmx_get_raw_handle(kbl_handle* handle, std::uint32_t* raw, qvo_error* error);
std::uint64_t kbl_nmx_set_gather_os_storage_fields(bool flag, qvo_error* error);

// Boards: the adapter of a device's board. Boards and devices are ordered by
// serial number (-1, 0, 1). Boards reached without the driver (register level,
// by PCI address) are not offered on this platform: their creators answer 15
// with a null handle and their iterators find nothing.
std::uint64_t kbl_adapter_create(kbl_handle* device, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_csr_adapter_create(void* ignored, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_csr_nmx_create_by_pci_addr_str(const void* ignored, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_csr_nmx_create_by_copy(const void* ignored, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_csr_nmx_create_by_pci_addr(std::uint32_t domain, std::uint32_t bus, std::uint32_t device,
                                             std::uint32_t function, kbl_handle** out, qvo_error* error);
bool kbl_csr_nmx_iterate(kbl_handle** cursor, bool destroy_previous, qvo_error* error);
bool kbl_csr_nand_module_iterate(kbl_handle* parent, kbl_handle** cursor, bool destroy_previous, qvo_error* error);
int kbl_compare_nmx(kbl_handle* left, kbl_handle* right);
int kbl_compare_adapter(kbl_handle* left, kbl_handle* right);
int kbl_compare_csr_adapter(kbl_handle* left, kbl_handle* right);
int kbl_compare_csr_nmx(kbl_handle* left, kbl_handle* right);
int kbl_compare_csr_nand_module(kbl_handle* left, kbl_handle* right);
int kbl_compare_nand_module(kbl_handle* left, kbl_handle* right);

// The attach and detach operations over the caller's device handle, which
// must outlive them: create, set their properties, then kbl_op_start.
std::uint64_t kbl_nmx_attach_create(kbl_handle* device, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_nmx_detach_create(kbl_handle* device, kbl_handle** out, qvo_error* error);

// The format operation over a detached device: create, set its properties
// (kbl_nmx_format_set_*), validate, then kbl_op_start.
std::uint64_t kbl_nmx_format_create(kbl_handle* device, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_nmx_format_validate(kbl_handle* format, qvo_error* error);

// The driver's per-card ioctl lock: query (held by anyone), acquire (held by
// the caller now), release (only the owner's own), clear (only a lock whose
// owner process has ended); owner_pid after a query or acquire.
std::uint64_t kbl_nmx_ioctl_lock_create_by_name(const char* name, kbl_handle** out, qvo_error* error);
std::uint64_t kbl_nmx_ioctl_lock_query(kbl_handle* lock, bool* held, qvo_error* error);
std::uint64_t kbl_nmx_ioctl_lock_acquire(kbl_handle* lock, bool* taken, qvo_error* error);
std::uint64_t kbl_nmx_ioctl_lock_release(kbl_handle* lock, qvo_error* error);
std::uint64_t kbl_nmx_ioctl_lock_clear_lock(kbl_handle* lock, qvo_error* error);

// The media event log between a device and XML text: read from a device and
// render (write_to_xml, text owned by the object), or load XML and write it
// into a device (checked against the card, events injected, made persistent).
std::uint64_t kbl_nmx_mel_create(kbl_handle** out, qvo_error* error);
std::uint64_t kbl_nmx_mel_read_from_nmx(kbl_handle* mel, kbl_handle* device, qvo_error* error);
std::uint64_t kbl_nmx_mel_read_from_xml(kbl_handle* mel, const char* text, qvo_error* error);
std::uint64_t kbl_nmx_mel_write_to_nmx(kbl_handle* mel, kbl_handle* device, qvo_error* error);
std::uint64_t kbl_nmx_mel_write_to_xml(kbl_handle* mel, const char** text, qvo_error* error);

// The firmware-update operation from a firmware archive (path, or none to
// only erase the option ROM): create, set its choices (kbl_nmx_update_set_*),
// validate, then kbl_op_start; results through kbl_nmx_update_*.
std::uint64_t kbl_nmx_update_create_from_qfw(kbl_handle* device, const char* path, kbl_handle** out,
                                             qvo_error* error);
std::uint64_t kbl_nmx_update_validate(kbl_handle* update, qvo_error* error);

// UUIDs: 16-byte values in the GUID layout, 37-byte lower-case texts.
void qvo_uuid_generate(unsigned char uuid[16]);
int qvo_uuid_parse(const char* text, unsigned char uuid[16]);
int qvo_uuid_unparse(const unsigned char uuid[16], char* text);
void qvo_uuid_copy(unsigned char dst[16], const unsigned char src[16]);
void qvo_uuid_str_copy(char* dst, const char* src);
int qvo_uuid_str_compare(const char* a, const char* b);

}  // extern "C"

// kbl_has_<attr>, kbl_<attr> and kbl_set_<attr>, made from kbl_exports.tbl.
#include "kbl/kbl_accessors_gen.h"

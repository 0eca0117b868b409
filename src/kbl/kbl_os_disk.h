// Disks of the storage layer: the disk handle, its attribute table and the
// records made from the storage snapshot.
//
// The layer numbers its attributes on its own (1 "allocated_from_uid" to
// 28 "vendor"); every row but 0 is restricted.
#pragma once

#include <cstdint>
#include <string>

#include "kbl/handle_base.h"
#include "platform/storage/storage.h"

namespace kbl_os {

enum attribute : std::uint32_t {
    device_major = 3,
    device_minor = 4,
    device_name = 5,
    device_path = 6,
    ip_address = 10,
    is_nmx = 11,
    model = 12,
    persistent_uid = 13,
    physical_extent_count = 14,
    physical_extent_size_bytes = 15,
    scsi_device_type = 18,
    sector_count = 19,
    sector_size_bytes = 20,
    serial_number = 21,
    size_bytes = 22,
    transport_type = 26,
    vendor = 28,
    attribute_count = 29,
};

kbl::attribute_type type_of(std::uint32_t attribute);
const char* name_of(std::uint32_t attribute);
// The name shown to a client: "internal data" while the layer was started
// without the library access code.
const char* display_name(std::uint32_t attribute);
bool has_access(const kbl::handle_base& h);

struct disk_record {
    bool is_nmx = false;
    std::string device_name;
    std::string device_path;
    std::string persistent_uid;
    std::string serial_number;
    std::uint32_t sector_size_bytes = 0;
    std::uint64_t sector_count = 0;
    std::uint64_t size_bytes = 0;
};

// A disk as the platform's disk service describes it: the device path is
// "\\?\" + the name; the persistent uid joins vendor, product, revision, serial
// and address with "_", with blanks, control bytes and commas made "_".
disk_record make_disk_record(const qvo::storage::disk& d);

inline constexpr kbl::object_kind disk_kind = static_cast<kbl::object_kind>(1);

class disk_handle : public kbl::cachable_handle, public kbl::access_handle {
public:
    disk_handle(disk_record record, std::size_t index) : record_(std::move(record)), index_(index) {}
    kbl::object_kind kind() const override { return disk_kind; }
    const char* type_name() const override { return "disk"; }
    std::uint64_t load_attribute_group(std::uint16_t group, qvo_error* error) override;
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group, qvo_error* error) override;
    std::uint64_t lookup_cached(std::uint32_t attribute, qvo_error* error) override;
    const disk_record& record() const { return record_; }
    std::size_t index() const { return index_; }

private:
    disk_record record_;
    std::size_t index_;  // position in the snapshot, for iteration
};

disk_handle* as_disk_handle(kbl::handle_base* h);
kbl::kind_tables& disk_tables();
bool disk_tables_init();

// Canonical device path of a name ("\\.\..." without a trailing backslash):
// 0, or -12, -22 or -27 (see kbl_os_disk.cpp).
int resolve_device_path(char* out, const char* name);

}  // namespace kbl_os

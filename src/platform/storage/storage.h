// The host's storage as the system's storage services would list it: a
// snapshot of the disks (with the driver host's exported disks among them) and
// the volume names of the mount points. Read from sysfs and the device folder,
// or from a fixture file named by QVO_STORAGE_FIXTURE (tests).
//
// Fixture (JSON): {"disks": [{"name", "vendor", "product", "revision",
// "serial", "address", "size_bytes", "sector_size_bytes"}...],
// "volumes": {"C:\\": "\\\\?\\Volume{...}\\"}}; every field optional but "name".
//
// Thread safety: a snapshot is a plain value; taking one touches no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

namespace qvo::storage {

struct disk {
    std::string name;  // "sda", or the export's name for a driver host disk
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    std::string address;  // where the disk sits (empty when unknown)
    std::uint64_t size_bytes = 0;
    std::uint32_t sector_size_bytes = 0;
};

struct snapshot {
    std::vector<disk> disks;
    std::map<std::string, std::string> volumes;  // mount point (with its backslash) -> volume name
};

// Vendor and product under which the driver host's exported disks appear.
inline constexpr const char* export_vendor = "Veltra";
inline constexpr const char* export_product = "VSU";

// The fixture when QVO_STORAGE_FIXTURE is set (an unreadable fixture gives an
// empty snapshot and `*error`), else the live host.
snapshot take_snapshot(std::string* error = nullptr);
// Disks of `sys_block` that have a device behind them, then the exports found
// in `device_dir` (sockets other than the control devices "zdvN").
snapshot read_host(const std::filesystem::path& sys_block, const std::filesystem::path& device_dir);
// False with `*error` set when the file cannot be read or parsed.
bool read_fixture(const std::filesystem::path& file, snapshot* out, std::string* error);

}  // namespace qvo::storage

// The volume name ("\\?\Volume{...}\") of a mount point that ends with a
// backslash; FALSE with ERROR_FILE_NOT_FOUND when none is known, or
// ERROR_INSUFFICIENT_BUFFER when `length` is too small.
BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mount_point, LPSTR volume_name, DWORD length);

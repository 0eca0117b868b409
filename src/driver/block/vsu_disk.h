// Units as disks: the unit table's disk operations over the block layer's
// unit disks (created over the device disk, presented through the
// operating system's disk interface) and the private requests a unit's disk
// answers: the unit's usage and its extended record.
//
// Thread safety: create, present, stop and free run under the unit's mutex
// (vsu_expose, vsu_unexpose); the private requests run in the control
// request's thread with the unit referenced.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct bdev_disk;
struct vsu;

inline constexpr std::uint32_t VSU_REQ_USAGE = 0x803068ED;     // 48 bytes, read
inline constexpr std::uint32_t VSU_REQ_EXTENDED = 0xC09868EA;  // 152 bytes, read and write
inline constexpr std::uint32_t VSU_USAGE_BYTES = 48;
inline constexpr std::uint32_t VSU_EXTENDED_BYTES = 152;

// The unit table's disk members (vsu_device_ops); `device` is the
// bdev_instance. Create: -17 when the unit has a disk, -19 without a device
// disk, else bdev_unit_disk_create's result.
int vsu_disk_create(void* device, vsu* unit, bdev_disk** out);
int vsu_disk_present(void* device, bdev_disk* disk);
int vsu_disk_stop(void* device, bdev_disk* disk, std::uint32_t flags);
void vsu_disk_free(void* device, bdev_disk* disk);
int vsu_disk_check(bdev_disk* disk);
const char* vsu_disk_exposed_name(bdev_disk* disk);
void vsu_disk_notify(bdev_disk* disk, int event);

// A unit disk's own private requests (`argument` a user address): the
// usage record (version 1, else -22) and the extended record; -19 once the
// unit left its device, -14 for a failed copy, -25 for other numbers.
int vsu_disk_request(bdev_disk* disk, std::uint32_t number, void* argument);

}  // namespace qvo::driver

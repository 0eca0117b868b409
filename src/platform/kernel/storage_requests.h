// The storage and disk device-control requests the disk stack sends a disk,
// with the records they carry (little-endian, as the platform lays them out).
#pragma once

#include <cstdint>

namespace qvo::kernel {

inline constexpr std::uint32_t IOCTL_SCSI_GET_ADDRESS = 0x41018;
inline constexpr std::uint32_t IOCTL_SCSI_MINIPORT = 0x4D008;
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
inline constexpr std::uint32_t IOCTL_DISK_GET_MEDIA_TYPES = 0x70C00;
inline constexpr std::uint32_t IOCTL_STORAGE_GET_MEDIA_TYPES = 0x2D0C00;
inline constexpr std::uint32_t IOCTL_STORAGE_GET_MEDIA_TYPES_EX = 0x2D0C04;
inline constexpr std::uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;
inline constexpr std::uint32_t IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES = 0x2D9404;
inline constexpr std::uint32_t IOCTL_MOUNTDEV_LINK_DELETED = 0x4D0014;
inline constexpr std::uint32_t IOCTL_VOLUME_IS_CLUSTERED = 0x560030;

// Storage property query: property id, query type, then additional bytes.
struct storage_property_query {
    std::uint32_t property_id = 0;
    std::uint32_t query_type = 0;  // 0 standard, 1 exists
    std::uint8_t additional[4] = {};
};
static_assert(sizeof(storage_property_query) == 12);

inline constexpr std::uint32_t StorageDeviceProperty = 0;
inline constexpr std::uint32_t StorageAdapterProperty = 1;

// Adapter descriptor (32 bytes); the fields the disk stack reads.
struct storage_adapter_descriptor {
    std::uint32_t version = 0;
    std::uint32_t size = 0;
    std::uint32_t maximum_transfer_length = 0;
    std::uint32_t maximum_physical_pages = 0;
    std::uint32_t alignment_mask = 0;
    std::uint8_t rest[12] = {};
};
static_assert(sizeof(storage_adapter_descriptor) == 32);

// Manage data set attributes: this header, then the ranges at their offset.
struct device_manage_data_set_attributes {
    std::uint32_t size = sizeof(device_manage_data_set_attributes);
    std::uint32_t action = 0;  // 1 trim
    std::uint32_t flags = 0;   // bit 0: the entire data set
    std::uint32_t parameter_block_offset = 0;
    std::uint32_t parameter_block_length = 0;
    std::uint32_t data_set_ranges_offset = 0;
    std::uint32_t data_set_ranges_length = 0;
};
static_assert(sizeof(device_manage_data_set_attributes) == 28);
struct device_data_set_range {
    std::int64_t starting_offset = 0;  // bytes
    std::uint64_t length_in_bytes = 0;
};
static_assert(sizeof(device_data_set_range) == 16);
inline constexpr std::uint32_t DeviceDsmAction_Trim = 1;
inline constexpr std::uint32_t DEVICE_DSM_FLAG_ENTIRE_DATA_SET_RANGE = 1;

}  // namespace qvo::kernel

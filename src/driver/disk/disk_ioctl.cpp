#include "driver/disk/disk_ioctl.h"

#include <cstring>

#include "driver/disk/disk_property.h"
#include "driver/disk/disk_trim.h"
#include "platform/kernel/disk_request.h"
#include "platform/kernel/storage_requests.h"

namespace qvo::driver {

namespace k = qvo::kernel;

std::uint8_t kqvo_disk_scsi_path_id = 0;

namespace {

constexpr std::uint32_t IOCTL_SCSI_DEVICE_500 = 0x49400;
constexpr std::uint32_t IOCTL_0x66_FUNCTION_6 = 0x66001B;
constexpr std::uint32_t IOCTL_0x66_FUNCTION_6_WRITE = 0x66801B;
constexpr std::uint32_t SRB_IO_RETURN_CODE_OFFSET = 24;  // the SCSI miniport header's return code

}  // namespace

void kqvo_disk_geometry(const kqvo_disk* disk, std::uint8_t out[24]) {
    const std::uint64_t capacity = disk->capacity;
    std::uint32_t tracks = 255, sectors = 63;
    if (capacity <= 0x7FFFFF)
        tracks = 16, sectors = 2;
    else if (capacity <= 0x1FFFFFFF)
        tracks = 32, sectors = 8;
    else if (capacity <= 0x7FFFFFFF)
        tracks = 128, sectors = 16;
    else if (capacity <= 0x1FFFFFFFFULL)
        tracks = 256, sectors = 32;
    const std::uint64_t cylinders = capacity / tracks / sectors / disk->sector_size;
    const std::uint32_t media_type = 12;  // fixed media
    std::memcpy(out, &cylinders, 8);
    std::memcpy(out + 8, &media_type, 4);
    std::memcpy(out + 12, &tracks, 4);
    std::memcpy(out + 16, &sectors, 4);
    std::memcpy(out + 20, &disk->sector_size, 4);
}

void kqvo_disk_ioctl(k::queue* q, k::request* req, std::size_t, std::size_t, std::uint32_t code) {
    kqvo_disk* disk = kqvo_disk_of(k::queue_device(q));
    void* input = nullptr;
    void* output = nullptr;
    std::size_t input_length = 0, output_length = 0;
    k::NTSTATUS status = k::request_retrieve_input_buffer(req, 1, &input, &input_length);
    if (!k::nt_success(status) && status != k::STATUS_BUFFER_TOO_SMALL &&
        status != k::STATUS_INVALID_DEVICE_REQUEST) {
        k::request_complete(req, status, 0);
        return;
    }
    status = k::request_retrieve_output_buffer(req, 1, &output, &output_length);
    if (!k::nt_success(status) && status != k::STATUS_BUFFER_TOO_SMALL &&
        status != k::STATUS_INVALID_DEVICE_REQUEST) {
        k::request_complete(req, status, 0);
        return;
    }
    std::uint64_t bytes = 0;
    switch (code) {
        case k::IOCTL_SCSI_GET_ADDRESS: {
            if (output_length < 8) {
                status = k::STATUS_BUFFER_TOO_SMALL;
                break;
            }
            const std::uint8_t address[8] = {
                8, 0, 0, 0, disk->port, kqvo_disk_scsi_path_id, disk->target_id, disk->lun};
            std::memcpy(output, address, 8);
            bytes = 8;
            status = k::STATUS_SUCCESS;
            break;
        }
        case IOCTL_SCSI_DEVICE_500:
        case IOCTL_0x66_FUNCTION_6:
        case IOCTL_0x66_FUNCTION_6_WRITE: status = k::STATUS_SUCCESS; break;
        case k::IOCTL_SCSI_MINIPORT:
            if (input && input_length >= SRB_IO_RETURN_CODE_OFFSET + 4) {
                const std::uint32_t code6 = 6;
                std::memcpy(static_cast<std::uint8_t*>(input) + SRB_IO_RETURN_CODE_OFFSET, &code6,
                            4);
            }
            status = k::STATUS_INVALID_DEVICE_REQUEST;
            break;
        case k::IOCTL_DISK_GET_DRIVE_GEOMETRY:
        case k::IOCTL_DISK_GET_MEDIA_TYPES:
        case k::IOCTL_STORAGE_GET_MEDIA_TYPES:
            if (output_length < 24) {
                status = k::STATUS_BUFFER_TOO_SMALL;
                break;
            }
            kqvo_disk_geometry(disk, static_cast<std::uint8_t*>(output));
            bytes = 24;
            status = k::STATUS_SUCCESS;
            break;
        case k::IOCTL_STORAGE_GET_MEDIA_TYPES_EX:
        case k::IOCTL_MOUNTDEV_LINK_DELETED: status = k::STATUS_NOT_SUPPORTED; break;
        case k::IOCTL_STORAGE_QUERY_PROPERTY:
            status = input ? kqvo_disk_query_property(disk, input, input_length, output,
                                                      output ? output_length : 0, &bytes)
                           : k::STATUS_INVALID_PARAMETER;
            break;
        case k::IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES:
            status = input ? kqvo_disk_manage_data_set(disk, input, input_length)
                           : k::STATUS_INVALID_PARAMETER;
            break;
        case k::IOCTL_VOLUME_IS_CLUSTERED: status = k::STATUS_UNSUCCESSFUL; break;
        default: status = k::STATUS_INVALID_DEVICE_REQUEST; break;
    }
    k::request_complete(req, status, bytes);
}

}  // namespace qvo::driver

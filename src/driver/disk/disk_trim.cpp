#include "driver/disk/disk_trim.h"

#include <algorithm>
#include <cstring>

#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_sync.h"
#include "platform/kernel/storage_requests.h"

namespace qvo::driver {

namespace k = qvo::kernel;

int kqvo_disk_trim(bdev_disk* block_device, std::uint64_t first_sector, std::uint64_t sectors) {
    int result = 0;
    while (sectors) {
        const std::uint64_t piece = std::min(sectors, kqvo_disk_trim_piece);
        const int status =
            bdev_trim_sync(block_device, first_sector, piece, KQVO_BIO_TRIM_ALL, true);
        if (status != 0 && result == 0) result = status;
        first_sector += piece;
        sectors -= piece;
    }
    return result;
}

k::NTSTATUS kqvo_disk_manage_data_set(kqvo_disk* disk, const void* input,
                                      std::size_t input_length) {
    k::device_manage_data_set_attributes header;
    if (input_length < sizeof header) return k::STATUS_INVALID_PARAMETER;
    std::memcpy(&header, input, sizeof header);
    if (header.action != k::DeviceDsmAction_Trim) return k::STATUS_SUCCESS;
    bdev_disk* bdev = kqvo_disk_block_device(disk);
    if (!bdev) return k::STATUS_DEVICE_NOT_READY;
    const std::uint64_t block = disk->block_size;
    int result = 0;
    if (header.flags & k::DEVICE_DSM_FLAG_ENTIRE_DATA_SET_RANGE) {
        result = kqvo_disk_trim(bdev, 0, bdev->capacity);
    } else {
        const auto* bytes = static_cast<const std::uint8_t*>(input);
        const std::uint64_t first = header.data_set_ranges_offset;
        const std::uint64_t end =
            std::min<std::uint64_t>(first + header.data_set_ranges_length, input_length);
        for (std::uint64_t at = first; at + sizeof(k::device_data_set_range) <= end;
             at += sizeof(k::device_data_set_range)) {
            k::device_data_set_range range;
            std::memcpy(&range, bytes + at, sizeof range);
            if (range.starting_offset < 0) {
                result = result ? result : -22;
                continue;
            }
            const int status =
                kqvo_disk_trim(bdev, static_cast<std::uint64_t>(range.starting_offset) / block,
                               range.length_in_bytes / block);
            if (status != 0 && result == 0) result = status;
        }
    }
    return result == 0 ? k::STATUS_SUCCESS : k::STATUS_UNSUCCESSFUL;
}

}  // namespace qvo::driver

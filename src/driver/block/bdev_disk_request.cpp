#include "driver/block/bdev_disk_request.h"

#include <cerrno>

#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_io.h"
#include "driver/block/bdev_sync.h"
#include "driver/block/kqvo_bio.h"
#include "driver/ftl/log_setup.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_user_span.h"

namespace qvo::driver {

namespace {

// Record: u64 first sector, u64 count, u64 time limit (0: none), u8 wait.
int trim_by_age(bdev_disk* disk, std::uint64_t user) {
    std::uint8_t r[BDEV_TRIM_BY_AGE_BYTES];
    if (control_copy_from_user(r, user, sizeof r) != 0) return -EFAULT;
    bdev_instance* inst = bdev_disk_instance(disk);
    const std::uint64_t first = le_get<std::uint64_t>(r, 0);
    std::uint64_t count = le_get<std::uint64_t>(r, 8);
    const std::uint64_t limit = le_get<std::uint64_t>(r, 16);
    // Only the exposed sectors: the hidden system sectors above them hold
    // the device's own metadata.
    const std::uint64_t capacity = bdev_exposed_capacity(inst);
    if (first >= capacity) return -EINVAL;
    if (count > capacity - first) count = capacity - first;
    const std::uint64_t cookie =
        limit == 0 ? KQVO_BIO_TRIM_ALL
                   : log_position_since(&inst->log, static_cast<std::uint32_t>(limit));
    return bdev_trim_sync(disk, first, count, cookie, r[24] != 0);
}

}  // namespace

int bdev_disk_request_common(bdev_disk* disk, std::uint32_t number, void* argument) {
    if (number == BDEV_REQ_TRIM_BY_AGE)
        return trim_by_age(disk, reinterpret_cast<std::uintptr_t>(argument));
    return -ENOTTY;
}

}  // namespace qvo::driver

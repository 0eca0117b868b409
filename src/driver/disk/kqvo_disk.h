// The disks a card shows the operating system: one child device per exposed
// unit, with its registration record (the framework object behind the
// child's description) and its disk context (sizes and SCSI address the
// disk requests use).
//
// Layouts: the child description is 56 bytes, compared byte for byte by the
// child list: u32 size (56), the unit's UUID text (44 bytes, NUL-padded),
// the registration record's handle (8 bytes).
//
// Thread safety: a registration record's busy lock serialises register,
// unregister and child creation; `ready` and `block_device` change under it.
// The disk context is constant once the child exists.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/kernel/framework.h"

namespace qvo::driver {

struct bdev_disk;
struct kqvo_card_context;

struct kqvo_disk_description {
    std::uint32_t size = sizeof(kqvo_disk_description);
    char uuid_text[44] = {};
    std::uint64_t handle = 0;
};
static_assert(sizeof(kqvo_disk_description) == 56);

// A sleeping lock: take waits until it is free.
struct kqvo_busy_lock {
    std::mutex mutex;
    std::condition_variable cv;
    bool busy = false;
    void take() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !busy; });
        busy = true;
    }
    void give() {
        std::lock_guard lock(mutex);
        busy = false;
        cv.notify_all();
    }
};

struct kqvo_disk_reg {
    kqvo_card_context* card = nullptr;
    bdev_disk* block_device = nullptr;
    std::atomic<std::uint32_t> ready{0};  // 1 while the child exists and its queue runs
    qvo::kernel::device* child = nullptr;
    std::mutex created_mutex;  // the disk-created event
    std::condition_variable created_cv;
    bool created = false;
    std::uint32_t unit_number = 0;
    kqvo_disk_description description;
    kqvo_busy_lock busy;
};

struct kqvo_disk {
    qvo::kernel::device* child = nullptr;
    qvo::kernel::device* card = nullptr;
    kqvo_disk_reg* reg = nullptr;
    qvo::kernel::queue* queue = nullptr;
    std::uint32_t alignment_mask = 7;
    std::uint32_t block_size = 0;   // the block device's sector size
    std::uint32_t sector_size = 0;  // reported to the operating system
    std::uint64_t block_sectors = 0;
    std::uint64_t ratio = 1;
    std::uint64_t sectors = 0;   // reported
    std::uint64_t capacity = 0;  // bytes
    std::uint64_t capacity_10gb = 0;
    std::uint8_t target_id = 0;  // card number
    std::uint8_t lun = 0;        // unit number
    std::uint8_t port = 0;
    // Identity the storage properties report.
    std::uint8_t unit_uuid[16] = {};
    char uuid_text[37] = {};
    char card_serial[130] = {};
    std::uint32_t version_word = 0;
    std::uint32_t revision = 0;
};

// Sizes of a disk: the reported sector size is the card's when it is at
// least the block size, else the block size; counts and capacity follow.
void kqvo_disk_size(kqvo_disk* disk, std::uint32_t block_size, std::uint64_t block_sectors,
                    std::uint32_t card_sector_size);

// The disk context of a child device.
kqvo_disk* kqvo_disk_of(qvo::kernel::device* child);

// The block device behind a disk while it is ready, else nullptr.
bdev_disk* kqvo_disk_block_device(kqvo_disk* disk);

}  // namespace qvo::driver

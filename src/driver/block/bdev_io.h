// The device disk's operations: the read path, the write/trim path and the
// flush, with the space accounting of the data log they share.
//
// Thread safety: the operations run in the submitting thread (below
// dispatch level unless the head is non-blocking); their completions run
// in the NAND completion context and never sleep.
#pragma once

#include <cstdint>

#include "driver/block/bdev_disk.h"

namespace qvo::driver {

struct bdev_instance;
struct qvo_log;

// The instance behind a device or unit disk.
bdev_instance* bdev_disk_instance(bdev_disk* disk);

int bdev_disk_read(bdev_disk* disk, kqvo_bio* head);
int bdev_disk_write(bdev_disk* disk, kqvo_bio* head);
int bdev_disk_flush(bdev_disk* disk, kqvo_bio* head);
// "running" (1) or "quiescing" (2).
void bdev_disk_state(bdev_disk* disk, int what);

// True when [start, start + length) lies in the device's exposed sectors or
// in its hidden system region.
bool bdev_range_valid(const bdev_instance* inst, std::uint64_t start, std::uint64_t length);

// Request checks of a write/trim chain: 0 or the error.
int bdev_write_check(bdev_disk* disk, bdev_instance* inst, kqvo_bio* head);

// Space of the data log, in packets.
std::uint64_t log_leb_data_capacity(bdev_instance* inst);
std::uint32_t log_leb_payload_units(bdev_instance* inst, std::uint16_t erase_block);
bool log_space_available(bdev_instance* inst, std::uint64_t space);
// Reserves `space` sectors for a write chain: 0, -5, -16, -28 or -30.
int bdev_write_reserve(bdev_instance* inst, std::uint64_t space, bool may_wait);
void bdev_write_unreserve(bdev_instance* inst, std::uint64_t space);

// The forward map's invalidation callback: old packets lose their validity.
int mdt_invalidate(void* context, std::uint64_t lba, std::uint64_t length,
                   std::uint64_t old_address, struct lrbtree_range* record);

// A compact packet address: 16 + block x (packets per block + 1) + packet.
std::uint64_t bdev_media_address(const bdev_instance* inst, std::uint16_t block,
                                 std::uint32_t packet);

}  // namespace qvo::driver

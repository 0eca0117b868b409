// Trim of a disk's sectors: the data-set-management request of the disk
// stack and the trims it becomes.
//
// Thread safety: runs in the requesting thread; waits for every piece.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/disk/kqvo_disk.h"

namespace qvo::driver {

struct bdev_disk;

// Largest trim handed to the block layer at once, in sectors.
inline constexpr std::uint64_t kqvo_disk_trim_piece = 0x4000000;

// Trims `sectors` sectors from `first_sector` in pieces of at most
// kqvo_disk_trim_piece, each unconditional, and waits for every one: a
// trim still in flight could otherwise drop a write that follows it. 0, or
// the first piece's failure.
int kqvo_disk_trim(bdev_disk* block_device, std::uint64_t first_sector, std::uint64_t sectors);

// Manage data set attributes: trims the listed byte ranges (or the whole
// disk); other actions succeed without effect. STATUS_SUCCESS, or
// STATUS_UNSUCCESSFUL when a trim failed.
qvo::kernel::NTSTATUS kqvo_disk_manage_data_set(kqvo_disk* disk, const void* input,
                                                std::size_t input_length);

}  // namespace qvo::driver

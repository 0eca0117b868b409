// Attach: turns a started card into a working block device. It reads the
// format from the erase-block headers, sets up the data log, the validity
// bitmap and the forward map, loads the metadata, opens the append point,
// creates the device disk and the units and finally presents the units.
// Every step has its own failure message; a failure once the log exists
// unwinds everything that was built, in a fixed order.
//
// Thread safety: attach and detach run in the caller's thread and sleep;
// the channel lock (under the card's state lock) lets one of them own the
// card at a time.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct nand_dev;
struct bdev_instance;

// Attach flags.
inline constexpr std::uint32_t BDEV_ATTACH_EXPOSE = 0x1;
inline constexpr std::uint32_t BDEV_ATTACH_FORCE_RESCAN = 0x4;
inline constexpr std::uint32_t BDEV_ATTACH_NO_RESCAN = 0x8;
inline constexpr std::uint32_t BDEV_ATTACH_NO_AGENTS = 0x20;  // no groomer, scanner or rescan
inline constexpr std::uint32_t BDEV_ATTACH_READ_ONLY = 0x40;

// 0 or the failing step's error (the card is then left not attached).
int bdev_attach(nand_dev* nd, std::uint32_t device_number, std::uint32_t flags);
// Detaches the card's block device (flags as the units' detach takes
// them): 0, -16 (busy) or -19 (not attached).
int bdev_detach(nand_dev* nd, std::uint32_t flags);

// True when the block layer took the card's channel.
bool bdev_channel_lock(nand_dev* nd);
void bdev_channel_unlock(nand_dev* nd);

// 0, -22 (unknown capacity) or -27 (format too big for the card).
int bdev_check_format_capacity(bdev_instance* inst, std::uint32_t sector_size,
                               std::uint64_t sectors);
// Sizes and creates the forward map and installs its invalidation.
int mdt_init(bdev_instance* inst);
int bdev_global_disk_create(bdev_instance* inst);
void bdev_global_disk_destroy(bdev_instance* inst);

// The common end of a failed attach and of a detach: closes the append
// point, frees the map, the bitmap and the log, unlinks and frees the
// instance, sets the attach state 1 and gives the channel back.
void bdev_attach_teardown(bdev_instance* inst);

}  // namespace qvo::driver

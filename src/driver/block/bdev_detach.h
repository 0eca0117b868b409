// Detach: the orderly end of an attached device. Units are hidden, new I/O
// stops, the metadata is made to fit in the log's free space, the log's
// agents stop, units and the device disk go, the checkpoint is written so
// the next attach need not rebuild, and everything attach built is freed.
//
// Flags: bit 0 do not save the metadata; bit 1 go on even while the device
// is busy (an attach running or its disk open); bit 2 remove the units'
// operating-system disk objects; bit 3 the second detach variant.
//
// Thread safety: runs in the caller's thread and sleeps; the detaching
// flag and the busy count are atomic and also read by control requests.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct bdev_instance;
struct checkpoint_device;

inline constexpr std::uint32_t DETACH_NO_SAVE = 1u << 0;
inline constexpr std::uint32_t DETACH_FORCE = 1u << 1;
inline constexpr std::uint32_t DETACH_REMOVE_DISKS = 1u << 2;
inline constexpr std::uint32_t DETACH_VARIANT = 1u << 3;

// 0 when the device was detached with its metadata saved (or not to be
// saved); -16 when it is busy or its units cannot be hidden (nothing
// changed); the save's error when the device was detached but its
// metadata could not be saved, so the next attach will need a rebuild.
int bdev_detach_save_metadata(bdev_instance* instance, std::uint32_t flags);
// Makes room for the metadata in the log: 0, -5 or -28.
int bdev_detach_compact(bdev_instance* instance);
// The instance's metadata as the checkpoint writes and loads it.
checkpoint_device bdev_checkpoint_device(bdev_instance* instance);
// Detaches and, when that did not return 0, prints that the device may not
// have shut down properly.
void bdev_detach_warn(bdev_instance* instance, std::uint32_t flags);

}  // namespace qvo::driver

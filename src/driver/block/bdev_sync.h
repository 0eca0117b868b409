// Synchronous block requests of the driver's own: read, write and trim a
// few sectors of a disk and wait for them.
//
// Thread safety: callers sleep (below dispatch level).
#pragma once

#include <cstdint>

namespace qvo::driver {

struct bdev_disk;

// Results: the request's status, -12 when no request can be had, or the
// buffer mapping's error.
int bdev_read_sync(bdev_disk* disk, std::uint64_t address, std::uint64_t count, void* buffer);
int bdev_write_sync(bdev_disk* disk, std::uint64_t address, std::uint64_t count,
                    const void* buffer);
// Trims `count` sectors; `cookie` bounds it (all ones: everything). Without
// `wait` the trim completes on its own and 0 is returned.
int bdev_trim_sync(bdev_disk* disk, std::uint64_t address, std::uint64_t count,
                   std::uint64_t cookie, bool wait);

}  // namespace qvo::driver

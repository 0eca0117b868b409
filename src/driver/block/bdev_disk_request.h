// The device disk's private requests, in the numbering of the control
// requests: trim by age removes the mappings of a sector range written
// before a time.
//
// Thread safety: runs in the control request's thread and sleeps while the
// trim runs.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct bdev_disk;

inline constexpr std::uint32_t BDEV_REQ_TRIM_BY_AGE = 0x40206865;
inline constexpr std::uint32_t BDEV_TRIM_BY_AGE_BYTES = 32;

// `argument` is the caller's buffer (a user address). 0 or the trim's
// error; -14 for a failed copy, -22 for a range that starts past the
// exposed capacity, -25 for another number.
int bdev_disk_request_common(bdev_disk* disk, std::uint32_t number, void* argument);

}  // namespace qvo::driver

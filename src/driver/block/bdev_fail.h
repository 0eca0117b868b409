// A block device that can no longer write safely: it drops to read-only
// mode with a reason, or fails as a whole (state UNRECOVERABLE_ERROR, the
// log failed, the NAND channel failed). The reason codes' names.
//
// Thread safety: any thread; the state variable and the channel failure
// take their own locks.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct bdev_instance;

enum bdev_failure_reason : std::uint32_t {
    BDEV_FAIL_NONE = 0,
    BDEV_FAIL_USER_REQUEST = 1,
    BDEV_FAIL_NO_BLOCKS = 2,
    BDEV_FAIL_OUT_OF_MEMORY = 3,
    BDEV_FAIL_FAILED_DIE = 4,
    BDEV_FAIL_FAILED_BLOCKS = 5,
    BDEV_FAIL_POWER_ADAPTER = 6,
    BDEV_FAIL_ASSERT = 7,
    BDEV_FAIL_POWER_LIMIT = 8,
    BDEV_FAIL_HARDWARE = 9,
    BDEV_FAIL_EXCESS_FAILURES = 10,
};

// "none", "user request", ... "excess failures"; "unknown" past them.
const char* failure_reason_name(std::uint32_t code);

// Fails the device: 0.
int dev_fail(bdev_instance* inst, const char* reason);
// Read-only mode with `code` while the device runs; a device that is past
// starting but not running fails instead; one already read-only is left.
void dev_enter_read_only(bdev_instance* inst, std::uint32_t code, std::uint64_t value);

}  // namespace qvo::driver

// Wrappers of the fixed driver requests: each lays out its record, sends it
// with the request pattern and hands back the result and the answer. They keep
// no state and decide nothing; callers choose when to lock or retry.
#pragma once

#include <cstdint>

#include "kbl/control_device.h"

namespace kbl {

int ioctl_lock_acquire(std::int32_t handle, std::uint32_t owner_pid);
int ioctl_lock_release(std::int32_t handle);
// The owner's process id (-1 when free) is written whatever the result.
int ioctl_lock_query(std::int32_t handle, std::int32_t* owner);
int ioctl_lock_clear(std::int32_t handle);

// Good (not retired) LEBs from `first` for `count`; minus the errno on failure.
int count_good_lebs(std::int32_t handle, std::uint16_t first, std::uint32_t count);

struct write_regulation_group {
    float average_pct;
    std::uint16_t average_seconds;
    std::uint64_t update_accumulator;
    std::uint64_t update_count;
    std::uint32_t level;  // 0, 10 (below 2 %), 20 (below 10 %), 30
    std::uint32_t state;
};
struct write_regulation {
    write_regulation_group total, lifespan, power, thermal;
};
// Level of a raw average in thousandths of a percent.
std::uint32_t regulation_level(std::uint32_t raw_average);
// Fills total, power and thermal; the summary is written only on success.
int read_write_regulation(std::int32_t handle, write_regulation* out);

}  // namespace kbl

// Hand-off of write completions to the per-processor completion workers.
//
// A busy device (on average 4 or more requests finished per completion
// pass) completes its write chains on the worker of the processor each
// chain came from, so that the callers' completion work spreads over the
// processors instead of piling up in the NAND completion context. The
// average is read at most once a second; in between the last reading holds.
//
// Thread safety: any thread; the sample is updated by one caller at a time
// (the one whose compare-and-swap of the reading time wins).
#pragma once

#include <atomic>
#include <cstdint>

namespace qvo::driver {

struct bdev_instance;
struct kqvo_bio;

inline constexpr std::uint64_t bdev_busy_sample_us = 1000000;
inline constexpr unsigned bdev_busy_average = 4;

struct bdev_busy_sample {
    std::atomic<std::uint64_t> read_us{0};  // when the average was last read; 0 never
    std::atomic<bool> busy{false};
};

// Whether the device counts as busy at `now_us`: reads the average through
// `average(context)` when a second has passed since the last reading.
bool bdev_busy_check(bdev_busy_sample* s, std::uint64_t now_us, unsigned (*average)(void* context),
                     void* context);

// Completes a write chain with `status`: on the head's processor's worker
// when the device is busy and a worker takes it, else now.
void bdev_write_chain_complete(bdev_instance* inst, kqvo_bio* head, int status);

}  // namespace qvo::driver

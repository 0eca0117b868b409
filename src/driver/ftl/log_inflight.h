// The log's table of writes in flight, by LBA range: reads, trims and the
// groomer ask whether a range overlaps a write whose packets are not yet
// on the media.
//
// Writes of up to 2048 sectors hash into bucket min(buckets - 1, start /
// span); longer ones go on the large-write list that every lookup walks.
// Because a short write may start up to 2047 sectors before the range
// asked for, a lookup walks every bucket from the one holding start - 2047
// up to the one holding the range's last sector, so a range of any length
// sees every overlapping write.
//
// Thread safety: each bucket and the large-write list have their own spin
// lock; a lookup holds at most one at a time. An entry belongs to its
// writer; it must stay valid from add to remove.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/sync.h"

namespace qvo::driver {

// One write in flight (embedded in the writer's record).
struct log_inflight_entry {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    log_inflight_entry* next = nullptr;
    log_inflight_entry* prev = nullptr;
    std::int32_t bucket = -1;  // -1: the large-write list
};

inline constexpr std::uint64_t log_inflight_large = 2048;

struct log_inflight_bucket {
    qvo::kernel::spin_lock lock;
    log_inflight_entry* head = nullptr;
};

struct log_inflight {
    std::uint32_t buckets = 0;
    std::uint64_t span = 0;  // sectors per bucket
    log_inflight_bucket* table = nullptr;
    log_inflight_bucket large;
    std::int32_t large_count = 0;  // atomic
};

// Sizes the table for a log of `sectors` sectors: 4096 buckets, halved
// below 0x1FFC000 sectors until a bucket spans at least 8188 sectors, never
// fewer than one. 0 or -12.
int log_inflight_init(log_inflight* t, std::uint64_t sectors);
void log_inflight_fini(log_inflight* t);
void log_inflight_add(log_inflight* t, log_inflight_entry* e);
void log_inflight_remove(log_inflight* t, log_inflight_entry* e);
// Length of the first in-flight range overlapping [start, start + count)
// (lowest start; for equal starts the longest) and, in `offset`, where it
// begins relative to `start` (0 when it began before). 0 when none.
std::uint64_t log_inflight_overlap(log_inflight* t, std::uint64_t start, std::uint64_t count,
                                   std::uint64_t* offset);

}  // namespace qvo::driver

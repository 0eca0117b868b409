// The packet budget: how many packets a device's media hold, how many the
// current format needs, and the reduced-write and read-only thresholds.
#pragma once

#include <cstdint>

namespace kbl {

struct packet_budget_result {
    std::uint64_t max_physical;
    std::uint64_t required;
    std::uint64_t write_reduced_threshold;
    std::uint64_t read_only_threshold;
};

// `geometry` is the 320-byte media geometry record; S 0 means its default
// sector size; M is the index mode (1: one 8-byte index entry per sector).
packet_budget_result packet_budget(const std::uint8_t* geometry, std::uint32_t sector_size,
                                   std::uint64_t sector_count, std::uint32_t index_mode);

struct reserve_result {
    packet_budget_result budget;
    std::uint64_t free_packets;
    float reserve_pct;
    std::uint64_t reserve_status;  // 0 fine, 1 warning, 2 exhausted
    bool active_valid;
    std::uint8_t active_pct;
};

// Reserve figures from the geometry and free-packet requests on `handle`;
// 0 or the negative errno of the request that failed.
int reserve_state(std::int32_t handle, std::uint32_t sector_size, std::uint64_t sector_count,
                  std::uint64_t index_type, reserve_result* out);

}  // namespace kbl

// The forward map's budget of metadata blocks at attach: leaves for the
// sectors at the expected I/O size, index levels over them, both scaled
// down to the memory limit.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct mdt_budget {
    std::uint64_t leaves;
    std::uint64_t index;
};

mdt_budget mdt_budget_compute(std::uint64_t sectors, std::uint64_t exposed,
                              std::uint32_t sector_size, std::uint32_t expected_io_size,
                              std::uint32_t preallocate_mb);

}  // namespace qvo::driver

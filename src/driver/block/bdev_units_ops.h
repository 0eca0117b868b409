// What attach, the write path and detach ask of the unit table and of the
// metadata checkpoint: one constant table, so the block path calls them by
// member whichever implementation fills it.
//
// Thread safety: the table is constant; each member documents its own.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct bdev_instance;

struct bdev_units_ops {
    // Builds the unit table (attach "vsuminit"): 0 or the error.
    int (*table_init)(bdev_instance* inst);
    // Writes every descriptor again and frees the table.
    void (*table_destroy)(bdev_instance* inst);
    // Presents every online unit; the last error.
    int (*expose_all)(bdev_instance* inst);
    // Adds a signed sector count to the unit holding [start, start + count):
    // 0, or -22 when the range crosses a unit's end.
    int (*account_range)(bdev_instance* inst, std::uint64_t start, std::uint64_t count,
                         std::int64_t delta);
    // Loads the metadata at attach, or decides it must be rebuilt: 0 or the error.
    int (*metadata_load)(bdev_instance* inst, std::uint32_t attach_flags);
    // Detaches an attached instance: 0 or -16.
    int (*detach)(bdev_instance* inst, std::uint32_t flags);
};

const bdev_units_ops& bdev_units();

}  // namespace qvo::driver

// Completion of write/trim chains and flushes: the forward map, the
// validity bitmap, the unit accounting and the space reservation.
//
// What each NAND request of a write chain stands for is kept in the
// request's scratch area while the chain is in flight.
//
// Thread safety: completions run in the NAND completion context and never
// sleep; map updates take the map's own locks.
#pragma once

#include <cstdint>

#include "driver/bdev/nand_request.h"

namespace qvo::driver {

struct bdev_instance;

enum write_kind : std::uint8_t {
    write_data = 1,        // an append of the request's data
    write_trim_plain = 2,  // a trim on a format without persistent trims: a barrier
    write_trim_no_record =
        3,                  // a persistent-trim format, nothing to remove: a barrier, no map update
    write_trim_note = 4,    // a trim that appended its note
    write_trim_shared = 5,  // a trim whose range went into an earlier note of the chain
    write_flush = 6,
};

struct write_note_state {
    std::uint8_t kind;
    std::uint64_t start;     // absolute first sector
    std::uint64_t bound;     // trims: the map bound (all ones: everything)
    std::uint64_t reserved;  // head only: the chain's reserved space
};

write_note_state write_note_get(const nand_request* req);
void write_note_set(nand_request* req, const write_note_state& state);

void bdev_write_complete(nand_request* first, std::uint64_t bytes, std::uint32_t count,
                         void* context);
void bdev_flush_complete(nand_request* req, std::uint64_t bytes, std::uint32_t count,
                         void* context);

// Records written packets in the forward map and the validity bitmap
// (flags bit 0: no unit accounting). 0 or the error (the log is failed).
int mdt_record_sectors(std::uint32_t flags, const nand_log_vector* placements, std::uint32_t count,
                       bdev_instance* inst, std::uint64_t start);
// Removes [start, start + length) older than `bound` from the map; the
// change of mapped sectors in `change`. 0 or the error (the log is failed).
int mdt_record_trim(std::uint32_t flags, bdev_instance* inst, std::uint64_t start,
                    std::uint64_t length, std::uint64_t bound, std::int64_t* change);

}  // namespace qvo::driver

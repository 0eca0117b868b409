// The read-retry map: one entry per (erase block, bank position), 8 per
// block whatever the card's bank count, indexed block x 8 + bank. An entry
// says which request currently works on that location after an
// uncorrectable read and how far its retry has gone (read_retry.h).
//
// Allocated at channel bring-up over the card's erase-block count (none for
// a card without blocks), freed at channel teardown. Read levels that vary
// per retry step are not kept here: this controller's channel has no
// dynamic read-level tables, so the entries carry no level buffers.
//
// Thread safety: entry ownership (state, owner, key) is guarded by the
// read-retry lock of the issue queues (nand_queues.h); allocation and
// freeing run on the card's start-up and stop paths alone.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct nand_request;

// Retry states of an entry.
enum retry_state : std::uint8_t {
    retry_idle = 0,
    retry_assigned = 1,
    retry_finished = 2,
    retry_failing = 3,
    retry_equalizing = 4,
    retry_parity = 5,
    retry_sticky_failed = 6,
    retry_forced = 7,
};

struct retry_entry {
    std::uint8_t state;
    std::uint8_t bank;
    std::uint16_t erase_block;
    std::uint32_t retries;       // resubmissions under the current owner
    nand_request* owner;         // none while idle
    std::uint64_t key;           // the owner's location word; all ones at allocation
    std::uint32_t parity_step;   // printed by request dumps only
    std::uint32_t eq_step;       // equalization steps of the current owner
    std::uint8_t* levels;        // trial levels; none (no dynamic read levels)
    std::int32_t failing_pad;    // -1 when (re)assigned
};

// Counters of the read retry (the statistics node prints some of them).
// Requests entering retry and parity substitutions are the device's own
// counters (`retry_requests`, `parity_substitutions`).
struct retry_counters {
    std::uint64_t forced;         // forced retries (flag bit 41)
    std::uint64_t sticky_failed;  // remembered substitutions that failed
    std::uint64_t eq_exhausted;
    std::uint64_t exhausted;      // reads reported as failed for good
};

struct read_retry_map {
    retry_entry* entries = nullptr;
    std::uint32_t count = 0;  // erase blocks x 8
    retry_counters counters = {};
};

inline constexpr unsigned retry_banks_per_block = 8;

// 0, or -12 without memory. A card without erase blocks gets no map.
// REQUIRES: no map yet (retry_map_of is none).
int retry_map_alloc(nand_dev* nd);
// Frees the map; nothing when there is none.
void retry_map_free(nand_dev* nd);
// The card's map; none before bring-up made it.
read_retry_map* retry_map_of(nand_dev* nd);
// The entry of (block, bank); none outside the map or without one.
retry_entry* retry_map_entry(nand_dev* nd, std::uint32_t block, unsigned bank);

}  // namespace qvo::driver

// The driver-wide pool of metadata block records.
//
// Every metadata block that a device's block table (mblk_table.h) holds in
// memory has one 64-byte record. Records come from the global cache
// "mblk-nimbrel_kbl4": a free list with a depth limit in front of the pool
// allocator. Their bytes are charged to the accounting record of the table
// created last. Phases that must not fail for lack of memory (forward-map
// sizing at attach, the bitmap blocks, the checkpoint) first reserve records
// into the driver-wide reserve list; a table in reserved-pool mode takes from
// it and gives back to it.
//
// Thread safety: every function may be called from any thread at or below
// dispatch level; the free list, the reserve list and the accounting each
// have their own spin lock, held only for a few pointer moves.
#pragma once

#include <cstdint>

#include "driver/port/kqvo_mem.h"

namespace qvo::driver {

struct mblk;
struct mblk_table;

inline constexpr const char* MBLK_CACHE_NAME = "mblk-nimbrel_kbl4";
inline constexpr std::uint32_t MBLK_RECORD_SIZE = 64;

struct mblk_cache_stats {
    std::uint64_t allocs;
    std::uint64_t misses;  // free list was empty
    std::uint64_t frees;
    std::uint64_t frees_to_os;  // free list was full
    std::uint64_t free_depth;   // records on the free list now
    std::uint64_t reserved;     // records on the reserve list now
};

// Creates the global cache; 0, or -12 with "__kqvo_create_cache failed ..."
// printed. `max_depth` bounds the free list.
int mblk_cache_init(std::uint32_t max_depth = 256);
// Frees the free list, the reserve list and the cache.
void mblk_cache_fini();
mblk_cache_stats mblk_cache_stats_get();

// The accounting record charged from now on (null: nothing is charged).
void mblk_cache_set_accounting(mem_stat* stat);
mem_stat* mblk_cache_accounting();

// A zeroed record, or null when memory is short.
mblk* mblk_record_alloc();
void mblk_record_free(mblk* record);
// Back to the reserve list when `reserved`, else mblk_record_free.
void mblk_record_put(mblk* record, bool reserved);

// Allocates n records onto the reserve list; -12 (nothing kept) when one
// cannot be had.
int mblk_reserve(std::uint64_t n);
// Frees up to n records from the end of the reserve list; -12 when the list
// ran empty first (what there was is freed).
int mblk_unreserve(std::uint64_t n);
// The last record of the reserve list, zeroed, or null when it is empty.
mblk* mblk_take_reserved();

// The drop step of a block's release: unlinks the record from the table's
// list and hash chain (REQUIRES: the table lock is held), poisons its chain
// links with 0xC001C0DE and 0xCAFEC0DE, gives its page back to the table's
// page pool and the record to the reserve list or the cache, by the table's
// reserved-pool flag. `counted`: the table's block count shrinks.
void mblk_record_drop(mblk_table* table, mblk* record, bool counted);

}  // namespace qvo::driver

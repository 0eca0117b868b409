// Metadata blocks: 4096-byte pages of metadata named by 56-bit ids, held per
// device in a hash table, saved by the checkpoint into the metadata log and
// read back by the scan (mblk_media.h).
//
// Id spaces: forward-map nodes 0xEFFFFF00000001..0xEFFFFFFFFFFFFE, the
// forward-map header 0xFFFFFFFFFF6E30, validity bitmap leaves from
// 0xFFFFFFFEF70000. Bits 53-55 of every id are set.
//
// A block lives while it has lookup references (parent entries, root slots,
// cursors, iterations, lookups with an output); pins are taken while its data
// is read or changed; flag bit 0 marks changed data, bit 1 a forward-map leaf.
//
// Thread safety: the table spin lock guards the chains, the list and the
// count; it is dropped around record and page allocation, with a second search
// after re-taking it. Reference, pin and flag counts are atomic. Iteration
// reads the chains without the lock: callers iterate only while no blocks are
// created or freed (checkpoint after the logs stopped, load before the
// device runs).
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_zero_page.h"
#include "platform/kernel/sync.h"

namespace qvo::driver {

inline constexpr std::uint32_t MBLK_SIZE = 4096;
inline constexpr std::uint32_t MBLK_HASH_BITS = 18;
inline constexpr std::uint32_t MBLK_BUCKETS = 1u << MBLK_HASH_BITS;

inline constexpr std::uint32_t MBLK_FLAG_CHANGED = 1u << 0;
inline constexpr std::uint32_t MBLK_FLAG_LEAF = 1u << 1;

// Reason code given to the owner's fail hook when metadata memory runs out.
inline constexpr int MBLK_FAIL_OUT_OF_MEMORY = 3;

struct mblk {
    std::uint64_t id;
    mblk* chain_next;   // next record in the bucket
    mblk** chain_back;  // the link that points at this record
    mblk* list_next;    // table list of all blocks (also the free-list link)
    mblk* list_prev;
    std::atomic<std::int32_t> lookups;
    std::atomic<std::int32_t> pins;
    std::uint8_t* data;  // one 4096-byte page
    std::atomic<std::uint32_t> flags;
};
static_assert(sizeof(mblk) <= 64, "a block record fits the 64-byte cache object");

// What the table needs of the device that owns it.
struct mblk_owner {
    const char* name;                         // for messages; null prints "zdv??"
    mem_stat* stat;                           // byte accounting of the device; may be null
    void (*fail)(void* context, int reason);  // fails the device; may be null
    void* context;
};

struct mblk_table {
    mblk* head;  // list of all blocks, in creation order
    mblk* tail;
    mblk_owner owner;
    qvo::kernel::spin_lock lock;
    mblk** buckets;       // MBLK_BUCKETS chain heads
    std::uint32_t count;  // blocks in the table; protected by lock
    std::uint32_t pages_per_block;
    std::uint8_t reserved_pool;      // records come from and return to the reserve list
    std::uint64_t reserved_records;  // reserved on behalf of this table, given back at destroy
    kqvo_zero_page_pool pages;
};

enum mblk_lookup_mode : int {
    mblk_find = 0,  // -2 when absent
    mblk_find_or_create = 1,
    mblk_create = 2,  // -17 when present; nothing returned
};

const char* mblk_table_name(const mblk_table* table);

// Allocates the table and its 2^18 bucket heads; -12 when memory is short.
// The global record cache charges this device's accounting from now on.
int mblk_table_init(mblk_table** out_table, const mblk_owner& owner, std::uint32_t sector_size,
                    bool reserved_pool);
// Frees every block, the buckets, the page pool and the table; gives back
// the records this table reserved. Nothing for a null table.
void mblk_table_destroy(mblk_table** table);

// Reserves n block records and n pages for a phase that must not fail later;
// -12 (nothing kept) when either cannot be had.
int mblk_table_reserve(mblk_table* table, std::uint64_t n);

// 0, -2 (find, absent), -17 (create, present) or -12. With `out` (find
// modes only; create hands nothing back) a lookup reference is added for
// the caller. -12 prints "Inadequate memory
// available." and fails the device with reason 3.
int mblk_lookup(mblk** out, mblk_table* table, std::uint64_t id, mblk_lookup_mode mode);
// Creates a block with a fresh id in [first, end), searching from *hint and
// advancing it (wrapping); -17 when every id is taken, -12 without memory.
int mblk_alloc_id(mblk_table* table, mblk** out, std::uint64_t first, std::uint64_t end,
                  std::uint64_t* hint);

using mblk_visit_fn = int (*)(mblk_table* table, mblk* block, void* context, int previous);
// Visits every block in bucket order; each call gets a lookup reference that
// the callback drops (mblk_put). The first nonzero result stops: 1 is
// returned as 0, any other value unchanged.
int mblk_for_each(mblk_table* table, mblk_visit_fn visit, void* context);

void mblk_get(mblk* block);
void mblk_put(mblk* block);
inline void mblk_pin(mblk* block) {
    block->pins.fetch_add(1);
}
inline void mblk_unpin(mblk* block) {
    block->pins.fetch_sub(1);
}
inline void mblk_mark_changed(mblk* block) {
    block->flags.fetch_or(MBLK_FLAG_CHANGED);
}

// Frees an unreferenced block; -16 when lookup references remain.
int mblk_release(mblk_table* table, mblk* block);
// Drops one lookup reference and frees the block when it was the last.
void mblk_put_release(mblk_table* table, mblk* block);
// Frees every block, whatever its references.
void mblk_release_all(mblk_table* table);

// mblk_for_each callback: stops at the block whose data page is `context`
// (a page pointer) and hands it back through mblk_found_by_data.
struct mblk_data_search {
    const void* page;
    mblk* found;
};
int mblk_find_by_data(mblk_table* table, mblk* block, void* context, int previous);

}  // namespace qvo::driver

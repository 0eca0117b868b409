// The forward map: logical sector ranges of a device -> compact packet
// addresses in the log.
//
// The logical space is cut into shards (2^su sectors of the user region,
// 2^sh of the hidden region at 0xFFFFFF00000000); each shard is a B+-tree of
// runs (1..64 sectors consecutive both logically and on the media) whose
// nodes are 4096-byte metadata blocks (mblk_table.h), so saving the map is
// saving its blocks. Node layout: lrbtree_node.h; balancing and compaction:
// lrbtree_balance.h; persistence: lrbtree_persist.h.
//
// Thread safety: the map mutex serialises updates, saves, compaction and
// root attachment; shard i is guarded by reader/writer lock i mod 256, held
// exclusively by an update for one piece and shared by a walk while it
// visits that shard (visitors must not update the map). The mutex is always
// taken before a shard lock.
#pragma once

#include <cstdint>

#include "platform/kernel/sync.h"

namespace qvo::driver {

struct mblk;
struct mblk_table;

inline constexpr std::uint64_t LRB_HIDDEN_BASE = 0xFFFFFF00000000ull;
inline constexpr std::uint64_t LRB_HIDDEN_LENGTH = 1ull << 32;
inline constexpr std::uint32_t LRB_MAX_SHARDS = 65792;
inline constexpr std::uint64_t LRB_HEADER_ID = 0xFFFFFFFFFF6E30ull;
inline constexpr std::uint64_t LRB_FIRST_NODE_ID = 0xEFFFFF00000000ull;
inline constexpr std::uint64_t LRB_LAST_NODE_ID = 0xEFFFFFFFFFFFFFull;
inline constexpr std::uint64_t LRB_MAX_ADDRESS = 0x3FFFFFFFEull;
inline constexpr std::uint32_t LRB_MAX_RUN = 64;
inline constexpr int LRB_MAX_LEVELS = 5;  // root level at most 4
inline constexpr std::uint32_t LRB_LOCKS = 256;
inline constexpr std::uint64_t LRB_NO_ADDRESS = ~0ull;  // a failed advance
inline constexpr std::uint64_t LRB_REMOVE_ALL = ~0ull;  // unconditional removal bound

// What the map needs of the log: its erase-block chain (to advance an
// address across blocks) and sequence numbers (the age of an address).
// Without `usable`, an advance is plain addition and every block holds
// packets_per_eb packets.
struct lrbtree_log {
    std::uint32_t packets_per_eb = 0;  // an address's block stride is this + 1
    std::uint32_t eb_count = 0;
    void* context = nullptr;
    std::uint32_t (*usable)(void* context, std::uint32_t eb) = nullptr;
    std::uint32_t (*successor)(void* context, std::uint32_t eb) = nullptr;  // 0xFFFF: chain end
    std::uint64_t (*sequence)(void* context, std::uint32_t eb) = nullptr;
};

// The device state the map works for.
struct lrbtree_owner {
    const char* name = nullptr;  // for messages; null prints "zdv??"
    mblk_table* blocks = nullptr;
    lrbtree_log log;
};

// One range update: a write (address != 0), or a removal (address 0) of
// everything (bound 2^64-1) or of what is older than the log address bound.
struct lrbtree_range {
    std::uint64_t start;
    std::uint64_t length;
    std::uint64_t address;
    std::uint64_t bound;
    std::int64_t delta;  // out: sectors mapped minus sectors unmapped
};

struct lrbtree_extent {
    std::uint64_t start;
    std::uint64_t length;
};

// A run as a walk shows it; a visitor that changes key or address and
// returns >= 1 has the run rewritten (walks without merging only).
struct lrbtree_run_view {
    std::uint64_t key;  // relative to the shard
    std::uint64_t address;
    std::uint32_t length;
};

struct lrbtree_shard;

// Visitor results: 0 go on; -11 stop quietly; any other negative value
// stops with an "enumeration cancelled" message; >= 1 from on_data_range:
// write the run view back.
struct lrbtree_visitor {
    int (*on_data_range)(lrbtree_extent* range, void* user, std::uint64_t address,
                         lrbtree_run_view* run) = nullptr;
    int (*on_empty_range)(lrbtree_extent* range, void* user) = nullptr;
    int (*on_node)(lrbtree_extent* range, void* user, lrbtree_shard* shard, mblk* leaf) = nullptr;
};

// Called for every mapped part an update removes or overwrites (address
// >= 16 only); >= 0 on success.
using lrbtree_invalidate_fn = int (*)(void* context, std::uint64_t lba, std::uint64_t length,
                                      std::uint64_t old_address, lrbtree_range* record);

struct lrbtree_node_params {
    std::uint32_t capacity;
    std::uint32_t entry_size;
    std::uint32_t header_size;  // 32
    std::uint32_t min_fill;
};

struct lrbtree;

// One shard's tree: the map's template plus the shard's root. Operations
// work on a copy and write the root back.
struct lrbtree_shard {
    std::uint32_t key_width;  // 24 or 32
    std::uint64_t first_id;
    std::uint64_t last_id;
    lrbtree_node_params index;
    lrbtree_node_params leaf;
    std::uint32_t index_type;
    std::uint32_t leaf_type;
    lrbtree_invalidate_fn invalidate;
    void* invalidate_context;
    lrbtree* map;
    mblk* header;
    std::uint8_t* header_data;
    std::int32_t error;
    std::int32_t root_level;  // -1 without root
    mblk* root;
    std::uint64_t key_base;
    std::uint64_t key_space;
    std::uint32_t index_in_map;
};

struct lrbtree {
    qvo::kernel::rw_lock shard_locks[LRB_LOCKS];
    std::uint32_t lock_shift = 8;
    std::uint32_t lock_count = LRB_LOCKS;
    std::uint32_t lock_mask = LRB_LOCKS - 1;
    qvo::kernel::fast_mutex mutex;
    std::uint64_t exposed_sectors = 0;
    std::uint64_t user_base = 0;
    std::uint64_t user_length = 0;  // capacity
    std::uint64_t hidden_base = LRB_HIDDEN_BASE;
    std::uint64_t hidden_length = LRB_HIDDEN_LENGTH;
    std::int32_t first_error = 0;
    lrbtree_owner owner;
    lrbtree_shard shard_template{};
    std::uint32_t su = 0, sh = 0;
    std::uint64_t user_shard_size = 0, hidden_shard_size = 0;
    std::uint64_t mask1 = 0, mask2 = 0;
    std::uint32_t user_shards = 0;  // nu
    std::uint32_t total_shards = 0;
    std::uint8_t* scratch = nullptr;  // balancing buffer, used under the map mutex
    mblk* roots[LRB_MAX_SHARDS] = {};
};

// Level record of a cursor: node, slot, and the keys bounding the node.
struct lrbtree_cursor_level {
    mblk* block;
    std::int32_t slot;  // -1 unset
    std::uint64_t ceiling;
    std::uint64_t floor;
};
struct lrbtree_cursor {
    std::uint32_t depth;  // root level
    std::uint32_t flags;
    lrbtree_cursor_level level[LRB_MAX_LEVELS];
};

const char* lrbtree_name(const lrbtree* map);

// Allocates a map for `capacity` user sectors (at most 2^48); 0 or -12.
int lrbtree_create(lrbtree** out_map, const lrbtree_owner& owner, std::uint64_t exposed_sectors,
                   std::uint64_t capacity);
// Releases the references the map holds and frees it; node blocks stay in
// the block table. Nothing for a null map.
void lrbtree_destroy(lrbtree** map);
// Gives a map without metadata its header block and empty roots.
int lrbtree_format(lrbtree* map);
void lrbtree_set_invalidate(lrbtree* map, lrbtree_invalidate_fn fn, void* context);

// Shard of an LBA (0 for one outside both regions) and a shard's first LBA.
std::uint32_t lrbtree_shard_of(const lrbtree* map, std::uint64_t lba);
std::uint64_t lrbtree_shard_base(const lrbtree* map, std::uint32_t shard);
std::uint64_t lrbtree_shard_size(const lrbtree* map, std::uint32_t shard);

// A working copy of shard i's tree; lrbtree_shard_put writes its root back
// and copies its error into the map's first error.
void lrbtree_shard_get(lrbtree* map, std::uint32_t shard, lrbtree_shard* out);
void lrbtree_shard_put(lrbtree* map, lrbtree_shard* tree);

// The address n packets further along the log; markers (< 16) unchanged;
// LRB_NO_ADDRESS when the log's chain ends first.
std::uint64_t log_addr_advance(const lrbtree_owner& owner, std::uint64_t address, std::uint64_t n);
// The log address ((block sequence) << 24 | packet index) of an address.
std::uint64_t lrbtree_address_age(const lrbtree_owner& owner, std::uint64_t address);

// Header counters (offsets of the tree header block).
enum lrbtree_header_field : std::uint32_t {
    LRBH_KEY_WIDTH = 12,  // 4 bytes
    LRBH_ROOT_ID = 32,
    LRBH_LEAF_NODES = 40,
    LRBH_INDEX_NODES = 48,
    LRBH_LEAF_ENTRIES = 56,
    LRBH_INDEX_ENTRIES = 64,
    LRBH_LEAVES_ALLOCATED = 72,
    LRBH_INDEXES_ALLOCATED = 80,
    LRBH_LEAVES_FREED = 88,
    LRBH_INDEXES_FREED = 96,
    LRBH_MAPPED_SECTORS = 104,
    LRBH_NEXT_ID_HINT = 136,
    LRBH_FIRST_ID = 144,
    LRBH_LAST_ID = 152,
};
std::int64_t lrbtree_header_get(const lrbtree* map, lrbtree_header_field field);

}  // namespace qvo::driver

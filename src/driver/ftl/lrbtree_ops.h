// Operations on the forward map (lrbtree.h): range updates when writes and
// trims complete or data moves, walks with a visitor, emptiness tests, and
// the search inside nodes that they share.
//
// Thread safety: as lrbtree.h. Update takes the map mutex and each touched
// shard's lock exclusively; a walk takes shard locks shared (and the mutex
// with LRB_WALK_LOCK).
#pragma once

#include <cstdint>

#include "driver/ftl/lrbtree.h"

namespace qvo::driver {

inline constexpr std::uint32_t LRB_WALK_LOCK = 1u << 0;   // take the map mutex
inline constexpr std::uint32_t LRB_WALK_MERGE = 1u << 1;  // merge runs consecutive on the media
inline constexpr std::uint32_t LRB_WALK_TRY = 1u << 2;    // with LOCK: -16 when it is busy

// Applies the records in order; 0 or the first error (records after it are
// not applied). A range reaching outside both regions: -22 with "Unable to
// update metadata for sectors" (pieces before it stay applied).
int lrbtree_update_ranges(lrbtree* map, lrbtree_range* records, std::uint32_t count);
// The same with the map mutex held by the caller, so that a walk and the
// update it decides on are one step for every other updater.
int lrbtree_update_ranges_locked(lrbtree* map, lrbtree_range* records, std::uint32_t count);
// One piece [key, key + length) inside one shard: written at `address`
// (the record's address advanced to the piece) or removed as the record's
// bound says; adds to record->delta. REQUIRES: map mutex and shard lock held.
int lrbtree_update_range(lrbtree_shard* tree, lrbtree_range* record, std::uint64_t key,
                         std::uint64_t length, std::uint64_t address);

// Walks [start, end) reporting mapped and empty ranges; `range` is reused to
// pass ranges to the visitor. Returns 0, -11 (stopped quietly), -16 (try
// lock busy), or the visitor's error.
int lrbtree_walk_range(lrbtree* map, lrbtree_extent* range, const lrbtree_visitor* visitor,
                       void* user, std::uint32_t flags, std::uint64_t start, std::uint64_t end);
// The walk of one piece inside one shard (keys relative to the shard).
// REQUIRES: the shard lock held.
int lrbtree_enumerate(lrbtree_shard* tree, lrbtree_extent piece, const lrbtree_visitor* visitor,
                      void* user, bool merge);

// 1 when the shard (every shard the range touches) holds no mapping.
int lrbtree_shard_empty(lrbtree* map, std::uint32_t shard);
int lrbtree_range_empty(lrbtree* map, lrbtree_extent range);

// Sets the cursor on the path to `key`: every index level's slot and the
// leaf (slot left -1 for the caller's leaf search). -2 when the shard has no
// root or an index node on the path is empty.
int lrbtree_seek(lrbtree_shard* tree, lrbtree_cursor* cursor, std::uint64_t key);
// First leaf slot whose run ends after `key` (count when none does).
std::uint32_t lrbtree_leaf_search(lrbtree_shard* tree, const lrbtree_cursor_level& leaf,
                                  std::uint64_t key);
// Last index slot whose key <= `key` (slot 0 for anything below entry 1), -2
// for an empty node.
int lrbtree_index_search(lrbtree_shard* tree, const lrbtree_cursor_level& node, std::uint64_t key);
// The floor and ceiling keys of the child at `slot` of a cursor level.
void lrbtree_child_bounds(lrbtree_shard* tree, const lrbtree_cursor_level& node, std::uint32_t slot,
                          std::uint64_t* floor, std::uint64_t* ceiling);

// Ready-made visitor members: record the first data range {start, length,
// address}, the first gap {start, length, 0}, or the first gap's start
// (user: std::uint64_t*); each stops the walk with -11.
struct lrbtree_found_range {
    std::uint64_t start;
    std::uint64_t length;
    std::uint64_t address;
};
int lrbtree_stop_at_data(lrbtree_extent* range, void* user, std::uint64_t address,
                         lrbtree_run_view*);
int lrbtree_stop_at_gap(lrbtree_extent* range, void* user);
int lrbtree_stop_at_gap_start(lrbtree_extent* range, void* user);

}  // namespace qvo::driver

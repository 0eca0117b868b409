// Shape of the forward map's shard trees: node allocation, a shard's first
// nodes, insertion with redistribution over up to three neighbours before a
// split, rebalancing after removals, root growth and shrinking, cursor moves
// along a level, compaction, and the bottom-up builder shared by compaction
// and the rescan's bulk load.
//
// Thread safety: everything here runs inside an update (map mutex and the
// shard's exclusive lock), in compaction (map mutex, no I/O on the device)
// or in the rescan before the device serves requests.
#pragma once

#include <cstdint>

#include "driver/ftl/lrbtree.h"

namespace qvo::driver {

// A fresh leaf (level 0) or index node, with its lookup reference for the
// holder; null with the shard error set to -12 (messages printed).
mblk* lrbtree_node_alloc(lrbtree_shard* tree, std::uint32_t level);
// Drops the holder's reference, frees the block and counts it freed.
void lrbtree_node_free(lrbtree_shard* tree, mblk* node);

// Gives a shard without root (or with an empty root) a leaf under a level-1
// root; 0 or -12.
int lrbtree_ensure_root(lrbtree_shard* tree);

// Inserts n entries at `slot` of the cursor's node at `level`; a full node
// shares entries with its neighbours or splits. 0 or -12 (or -28 past five
// levels). The cursor is stale afterwards.
int lrbtree_insert_entries(lrbtree_shard* tree, lrbtree_cursor* cursor, std::uint32_t level,
                           std::uint32_t slot, std::uint32_t n, const std::uint8_t* entries);
// After removals near `key`: brings every level back to shape and shrinks
// the root. 0 or an error.
int lrbtree_rebalance(lrbtree_shard* tree, std::uint64_t key);
// Removes the empty node at `level` of the cursor from its parent (and
// parents left empty, the root excepted) and frees it.
void lrbtree_remove_node(lrbtree_shard* tree, lrbtree_cursor* cursor, std::uint32_t level);
// The node at `level` changed its first key: rewrite the separators above
// it up to the first ancestor where it is not the first child.
void lrbtree_rewrite_separators(lrbtree_shard* tree, lrbtree_cursor* cursor, std::uint32_t level);

// Moves the cursor to the next (previous) node of a level; -2 at the end.
int lrbtree_cursor_next(lrbtree_shard* tree, lrbtree_cursor* cursor, std::uint32_t level);
int lrbtree_cursor_prev(lrbtree_shard* tree, lrbtree_cursor* cursor, std::uint32_t level);

// Diagnostic dump of a cursor's path.
void lrbtree_print_path(lrbtree_shard* tree, const lrbtree_cursor* cursor);

}  // namespace qvo::driver

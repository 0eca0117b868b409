// Bottom-up construction of a shard tree from nodes (or runs) given in key
// order: compaction re-links packed leaves with it, and the rescan bulk-loads
// a shard from sorted runs through it.
//
// Thread safety: the builder belongs to one caller, who holds the map mutex
// (compaction) or runs before the device serves requests (rescan).
#pragma once

#include <cstdint>

#include "driver/ftl/lrbtree.h"

namespace qvo::driver {

// Rightmost node of each level of the tree being built.
struct lrbtree_builder {
    mblk* rightmost[LRB_MAX_LEVELS];
    std::uint32_t depth;       // highest level that has a node; 0 while only leaves exist
    std::uint32_t index_fill;  // entries at which an index node counts as full
    std::uint32_t leaf_fill;   // runs per leaf (bulk load)
    // Where index nodes come from: null allocates fresh ones; compaction
    // hands back the old tree's index nodes.
    mblk* (*take_index)(void* context, lrbtree_shard* tree, std::uint32_t level);
    void* context;
};

void lrbtree_builder_init(lrbtree_builder* builder, std::uint32_t leaf_fill,
                          std::uint32_t index_fill);
// Appends a finished node (its entries in place) of `level` to the right
// edge of the tree. 0 or -12 (-28 past five levels).
int lrbtree_build_append(lrbtree_shard* tree, lrbtree_builder* builder, mblk* node,
                         std::uint32_t level);
// Installs the built tree as the shard's root (a level-1 root above a lone
// leaf); the shard's previous root, which must be empty, is freed.
int lrbtree_build_finish(lrbtree_shard* tree, lrbtree_builder* builder);

// Bulk load of sorted, non-overlapping runs into an empty shard: runs go
// into leaves of leaf_fill runs each. 0, -22 (out of order or bad run) or
// -12.
int lrbtree_bulk_add(lrbtree_shard* tree, lrbtree_builder* builder, std::uint64_t key,
                     std::uint32_t length, std::uint64_t address);

// Repacks one shard into full leaves and index nodes, keeping every
// mapping; 0 or an error. Compact-all does every non-empty shard under the
// map mutex.
int lrbtree_compact(lrbtree_shard* tree);
int lrbtree_compact_all(lrbtree* map);

}  // namespace qvo::driver

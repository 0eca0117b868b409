// Search inside forward-map nodes and the seek from a shard's root to a
// leaf. Both node searches interpolate between the bounds they know while
// the probes keep changing direction, and bisect after four probes that
// went the same way (skewed key distributions).
#include "driver/ftl/lrbtree_node.h"

#include <cerrno>
#include "driver/ftl/lrbtree_ops.h"

namespace qvo::driver {
namespace {

// Finds the boundary in [lo, hi) of a monotone predicate over the entries:
// value(i) > x. Positions lo-1 and hi stand for the node's floor and
// ceiling. Returns the first position whose value exceeds x (hi if none).
template <typename Value>
std::uint32_t boundary(std::int64_t lo, std::int64_t hi, std::uint64_t key_lo, std::uint64_t key_hi,
                       std::uint64_t x, Value value) {
    // Invariant: value(lo) <= x (lo may be the virtual -1), value(hi) > x.
    unsigned history = 0;
    int probes = 0;
    while (hi - lo > 1) {
        std::int64_t probe;
        const bool same_way = probes >= 4 && ((history & 0xF) == 0 || (history & 0xF) == 0xF);
        if (hi == lo + 2) {
            probe = lo + 1;
        } else if (!same_way && key_hi > key_lo && x >= key_lo) {
            const std::uint64_t span = static_cast<std::uint64_t>(hi - lo - 1);
            const std::uint64_t off = x - key_lo;
            const std::uint64_t range = key_hi - key_lo;
            // off < 2^32 and span < 2^9 in practice; guard the product anyway.
            const std::uint64_t step = off > (~0ull / (span + 1)) ? span : off * span / range;
            probe = lo + static_cast<std::int64_t>(step) + 1;
            if (probe >= hi) probe = hi - 1;
        } else {
            probe = lo + (hi - lo) / 2;
        }
        const std::uint64_t v = value(static_cast<std::uint32_t>(probe));
        history <<= 1;
        if (x < v) {
            hi = probe;
            key_hi = v;
            history |= 1;
        } else {
            lo = probe;
            key_lo = v;
        }
        ++probes;
    }
    return static_cast<std::uint32_t>(hi);
}

}  // namespace

std::uint32_t lrbtree_leaf_search(lrbtree_shard* tree, const lrbtree_cursor_level& leaf,
                                  std::uint64_t key) {
    mblk* b = leaf.block;
    const std::uint32_t count = lrb_count(b);
    if (count == 0) return 0;
    return boundary(-1, count, leaf.floor, leaf.ceiling, key,
                    [&](std::uint32_t i) { return lrb_get_run(tree, b, i).end(); });
}

int lrbtree_index_search(lrbtree_shard* tree, const lrbtree_cursor_level& node, std::uint64_t key) {
    mblk* b = node.block;
    const std::uint32_t count = lrb_count(b);
    if (count == 0) return -ENOENT;
    if (count == 1) return 0;
    // Entry 0 stands for everything below entry 1: search entries 1.. only.
    const std::uint32_t first_above = boundary(
        0, count, node.floor, node.ceiling, key,
        [&](std::uint32_t i) { return static_cast<std::uint64_t>(lrb_get_index(tree, b, i).key); });
    return static_cast<int>(first_above) - 1;
}

void lrbtree_child_bounds(lrbtree_shard* tree, const lrbtree_cursor_level& node, std::uint32_t slot,
                          std::uint64_t* floor, std::uint64_t* ceiling) {
    const std::uint32_t count = lrb_count(node.block);
    *floor = slot == 0 ? node.floor : lrb_get_index(tree, node.block, slot).key;
    *ceiling = slot + 1 >= count ? node.ceiling : lrb_get_index(tree, node.block, slot + 1).key;
}

int lrbtree_seek(lrbtree_shard* tree, lrbtree_cursor* cursor, std::uint64_t key) {
    cursor->flags &= ~0x3Fu;
    for (auto& level : cursor->level) level = {nullptr, -1, 0, ~0ull};
    if (!tree->root || tree->root_level < 1) {
        cursor->depth = 0;
        return -ENOENT;
    }
    cursor->depth = static_cast<std::uint32_t>(tree->root_level);
    cursor->level[cursor->depth] = {tree->root, 0, tree->key_space, 0};
    for (std::uint32_t l = cursor->depth; l >= 1; --l) {
        lrbtree_cursor_level& node = cursor->level[l];
        const int slot = lrbtree_index_search(tree, node, key);
        if (slot < 0) return -ENOENT;
        node.slot = slot;
        std::uint64_t floor, ceiling;
        lrbtree_child_bounds(tree, node, static_cast<std::uint32_t>(slot), &floor, &ceiling);
        cursor->level[l - 1] = {lrb_child(tree, node.block, static_cast<std::uint32_t>(slot)), -1,
                                ceiling, floor};
    }
    return 0;
}

}  // namespace qvo::driver

// Compaction of a shard before the metadata is saved at detach: leaves are
// packed full in key order (a following leaf that fits is joined, moving
// whichever side is smaller), emptied leaves are freed, and the index levels
// are rebuilt full over the packed leaves in the old tree's own index
// blocks, so compaction never needs a block it did not have.
#include <cerrno>
#include <vector>

#include "driver/ftl/lrbtree_balance.h"
#include "driver/ftl/lrbtree_build.h"
#include "driver/ftl/lrbtree_node.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {
namespace {

struct old_index_pool {
    std::vector<mblk*> nodes;  // the old tree's index nodes, reused from the back
};

void collect_index(lrbtree_shard* t, mblk* node, std::vector<mblk*>* leaves,
                   std::vector<mblk*>* indexes) {
    if (lrb_level(node) == 0) {
        leaves->push_back(node);
        return;
    }
    indexes->push_back(node);
    for (std::uint32_t i = 0; i < lrb_count(node); ++i)
        collect_index(t, lrb_child(t, node, i), leaves, indexes);
}

mblk* reuse_index(void* context, lrbtree_shard* t, std::uint32_t level) {
    auto* pool = static_cast<old_index_pool*>(context);
    if (pool->nodes.empty()) return nullptr;
    mblk* node = pool->nodes.back();
    pool->nodes.pop_back();
    lrb_node_init(t, node, level);
    return node;
}

// Redistributes the entries of two neighbouring leaves, in key order:
// `left` keeps the first `keep_left` of them, `right` the rest.
void repack(lrbtree_shard* t, mblk* left, mblk* right, std::uint32_t keep_left) {
    const std::uint32_t size = t->leaf.entry_size;
    std::uint8_t* buffer = t->map->scratch;
    const std::uint32_t total = lrb_count(left) + lrb_count(right);
    lrb_copy_out(t, left, buffer);
    lrb_copy_out(t, right, buffer + lrb_count(left) * size);
    lrb_fill(t, left, buffer, keep_left);
    lrb_fill(t, right, buffer + keep_left * size, total - keep_left);
}

}  // namespace

int lrbtree_compact(lrbtree_shard* t) {
    lrbtree_cursor c;
    if (!t->root || lrbtree_seek(t, &c, 0) != 0) return 0;
    const char* name = lrbtree_name(t->map);
    kqvo_print("%s: Compacting tree to %d%% full blocks (%d leaf and %d index entries per block)\n",
               KQVO_PRINT_INFO, name, 100, static_cast<int>(t->leaf.capacity),
               static_cast<int>(t->index.capacity));
    std::vector<mblk*> leaves;
    old_index_pool pool;
    collect_index(t, t->root, &leaves, &pool.nodes);
    if (leaves.empty()) {
        kqvo_print("%s: failed to get first leaf\n", KQVO_PRINT_ERROR, name);
        return -ENOENT;
    }
    // Index entries are counted again as the builder writes them.
    for (mblk* node : pool.nodes) {
        lrb_header_add(t, LRBH_INDEX_ENTRIES, -static_cast<std::int64_t>(lrb_count(node)));
        lrb_set_count(node, 0);
    }
    // Pack the leaves; `packed` receives them full, in key order.
    std::vector<mblk*> packed;
    const std::uint32_t cap = t->leaf.capacity;
    mblk* out = leaves[0];
    for (std::size_t i = 1; i < leaves.size(); ++i) {
        mblk* next = leaves[i];
        if (lrb_count(out) == cap) {
            packed.push_back(out);
            out = next;
            continue;
        }
        const std::uint32_t room = cap - lrb_count(out);
        if (lrb_count(next) <= room) {
            // Join the two, moving the smaller side.
            if (lrb_count(out) < lrb_count(next)) {
                repack(t, out, next, 0);
                lrbtree_node_free(t, out);
                out = next;
            } else {
                repack(t, out, next, lrb_count(out) + lrb_count(next));
                lrbtree_node_free(t, next);
            }
            continue;
        }
        repack(t, out, next, cap);
        packed.push_back(out);
        out = next;
    }
    packed.push_back(out);

    lrbtree_builder b;
    lrbtree_builder_init(&b, cap, t->index.capacity);
    b.take_index = reuse_index;
    b.context = &pool;
    // The old root is among the reused blocks: the builder installs the new one.
    mblk* old_root = t->root;
    lrb_set_root(old_root, false);
    t->root = nullptr;
    t->root_level = -1;
    int rc = 0;
    for (mblk* leaf : packed) {
        rc = lrbtree_build_append(t, &b, leaf, 0);
        if (rc != 0) break;
    }
    if (rc == 0) rc = lrbtree_build_finish(t, &b);
    for (mblk* node : pool.nodes) lrbtree_node_free(t, node);
    if (rc != 0) {
        kqvo_print("%s: Internal software error - tree: %d\n", KQVO_PRINT_ERROR, name, rc);
        t->error = rc;
    }
    return rc;
}

int lrbtree_compact_all(lrbtree* map) {
    map->mutex.acquire();
    int first = 0;
    for (std::uint32_t s = 0; s < map->total_shards; ++s) {
        if (!map->roots[s] || lrbtree_shard_empty(map, s)) continue;
        qvo::kernel::rw_lock& lock = map->shard_locks[s & map->lock_mask];
        lock.acquire_exclusive();
        lrbtree_shard tree;
        lrbtree_shard_get(map, s, &tree);
        int rc = 0;
        if (tree.root_level >= 1) rc = lrbtree_compact(&tree);
        lrbtree_shard_put(map, &tree);
        lock.release_exclusive();
        if (rc != 0 && first == 0) first = rc;
    }
    map->mutex.release();
    return first;
}

}  // namespace qvo::driver

// Node allocation, insertion with redistribution, rebalancing after
// removals and root changes of a shard tree. Entries move between the nodes
// of a group by copying them all out in key order and filling each node
// with its desired count, which keeps key order and the desired counts.
#include "driver/ftl/lrbtree_balance.h"

#include <cerrno>

#include "driver/ftl/lrbtree_node.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {
namespace {

const char* name_of(const lrbtree_shard* t) {
    return lrbtree_name(t->map);
}

// Up to four consecutive nodes of one level, each with its cursor.
struct node_group {
    std::uint32_t level;
    std::uint32_t size;
    std::uint32_t target;
    lrbtree_cursor cursor[4];
    mblk* node(std::uint32_t i) const { return cursor[i].level[level].block; }
};

void form_group(lrbtree_shard* t, const lrbtree_cursor& at, std::uint32_t level, node_group* g) {
    g->level = level;
    g->size = 1;
    g->target = 0;
    g->cursor[0] = at;
    if (level >= at.depth) return;
    lrbtree_cursor left = at, right = at;
    const bool has_left = lrbtree_cursor_prev(t, &left, level) == 0;
    const bool has_right = lrbtree_cursor_next(t, &right, level) == 0;
    if (has_left && has_right) {
        g->cursor[0] = left;
        g->cursor[1] = at;
        g->cursor[2] = right;
        g->size = 3;
        g->target = 1;
    } else if (has_right) {
        g->cursor[1] = right;
        g->size = 2;
        if (lrbtree_cursor_next(t, &right, level) == 0) g->cursor[g->size++] = right;
    } else if (has_left) {
        lrbtree_cursor far = left;
        if (lrbtree_cursor_prev(t, &far, level) == 0) {
            g->cursor[0] = far;
            g->cursor[1] = left;
            g->cursor[2] = at;
            g->size = 3;
            g->target = 2;
        } else {
            g->cursor[0] = left;
            g->cursor[1] = at;
            g->size = 2;
            g->target = 1;
        }
    }
}

void even_counts(std::uint32_t total, std::uint32_t nodes, std::uint32_t* desired) {
    for (std::uint32_t i = 0; i < nodes; ++i)
        desired[i] = total / nodes + (i < total % nodes ? 1 : 0);
}

void fill_nodes(lrbtree_shard* t, mblk* const* nodes, const std::uint32_t* desired,
                std::uint32_t count, const std::uint8_t* entries, std::uint32_t entry_size) {
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        lrb_fill(t, nodes[i], entries + offset * entry_size, desired[i]);
        offset += desired[i];
    }
}

void set_root(lrbtree_shard* t, mblk* root) {
    t->root = root;
    t->root_level = root ? static_cast<std::int32_t>(lrb_level(root)) : -1;
    if (root) {
        lrb_set_root(root, true);
        mblk_mark_changed(root);
        if (t->header_data) {
            lrb_header_write(t->header_data, LRBH_ROOT_ID, root->id);
            mblk_mark_changed(t->header);
        }
    }
}

int grow_root(lrbtree_shard* t, mblk* added) {
    mblk* old_root = t->root;
    const std::uint32_t level = lrb_level(old_root) + 1;
    if (level >= LRB_MAX_LEVELS) {
        kqvo_print("%s() called with invalid level: %d.\n", KQVO_PRINT_ERROR, "lrbtree_grow_root",
                   static_cast<int>(level));
        return -ENOSPC;
    }
    mblk* root = lrbtree_node_alloc(t, level);
    if (!root) return -ENOMEM;
    lrb_open(t, root, 0, 2);
    lrb_put_index(
        t, root, 0,
        {static_cast<std::uint32_t>(lrb_first_key(t, old_root)), lrb_child_ref(old_root)});
    lrb_put_index(t, root, 1,
                  {static_cast<std::uint32_t>(lrb_first_key(t, added)), lrb_child_ref(added)});
    lrb_set_root(old_root, false);
    mblk_mark_changed(old_root);
    set_root(t, root);
    return 0;
}

void shrink_root(lrbtree_shard* t) {
    while (t->root && t->root_level >= 2 && lrb_count(t->root) <= 1) {
        mblk* old_root = t->root;
        mblk* child = lrb_count(old_root) == 1 ? lrb_child(t, old_root, 0) : nullptr;
        if (child) lrb_close(t, old_root, 0, 1);  // the entry's reference moves to the root slot
        lrb_set_root(old_root, false);
        lrbtree_node_free(t, old_root);
        set_root(t, child);
    }
}

}  // namespace

mblk* lrbtree_node_alloc(lrbtree_shard* t, std::uint32_t level) {
    mblk* block = nullptr;
    std::uint64_t hint =
        t->header_data ? lrb_header_read(t->header_data, LRBH_NEXT_ID_HINT) : t->first_id + 1;
    int rc = mblk_alloc_id(t->map->owner.blocks, &block, t->first_id + 1, t->last_id, &hint);
    if (t->header_data) lrb_header_write(t->header_data, LRBH_NEXT_ID_HINT, hint);
    if (rc != 0) {
        kqvo_print("%s: failed to allocate lrb node: %d\n", KQVO_PRINT_ERROR, name_of(t), rc);
        kqvo_print("%s: Internal software error - tree: %d\n", KQVO_PRINT_ERROR, name_of(t), -ENOMEM);
        t->error = -ENOMEM;
        return nullptr;
    }
    lrb_node_init(t, block, level);
    if (level == 0) {
        lrb_header_add(t, LRBH_LEAVES_ALLOCATED, 1);
        lrb_header_add(t, LRBH_LEAF_NODES, 1);
    } else {
        lrb_header_add(t, LRBH_INDEXES_ALLOCATED, 1);
        lrb_header_add(t, LRBH_INDEX_NODES, 1);
    }
    return block;
}

void lrbtree_node_free(lrbtree_shard* t, mblk* node) {
    const bool leaf = lrb_level(node) == 0;
    lrb_header_add(t, leaf ? LRBH_LEAVES_FREED : LRBH_INDEXES_FREED, 1);
    lrb_header_add(t, leaf ? LRBH_LEAF_NODES : LRBH_INDEX_NODES, -1);
    lrb_header_add(t, leaf ? LRBH_LEAF_ENTRIES : LRBH_INDEX_ENTRIES,
                   -static_cast<std::int64_t>(lrb_count(node)));
    mblk_put_release(t->map->owner.blocks, node);
}

int lrbtree_ensure_root(lrbtree_shard* t) {
    if (t->root && lrb_count(t->root) > 0) return 0;
    if (t->root && t->root_level != 1) {
        // An emptied deeper root: start over with a level-1 root.
        lrbtree_node_free(t, t->root);
        t->root = nullptr;
        t->root_level = -1;
    }
    mblk* leaf = lrbtree_node_alloc(t, 0);
    if (!leaf) return -ENOMEM;
    mblk* root = t->root;
    if (!root) {
        root = lrbtree_node_alloc(t, 1);
        if (!root) {
            lrbtree_node_free(t, leaf);
            kqvo_print("%s: Internal software error - tree: %d\n", KQVO_PRINT_ERROR, name_of(t),
                       -12);
            t->error = -ENOMEM;
            return -ENOMEM;
        }
    }
    lrb_open(t, root, 0, 1);
    lrb_put_index(t, root, 0, {0, lrb_child_ref(leaf)});
    set_root(t, root);
    return 0;
}

void lrbtree_rewrite_separators(lrbtree_shard* t, lrbtree_cursor* c, std::uint32_t level) {
    mblk* node = c->level[level].block;
    if (lrb_count(node) == 0) return;
    const auto key = static_cast<std::uint32_t>(lrb_first_key(t, node));
    for (std::uint32_t l = level + 1; l <= c->depth; ++l) {
        mblk* parent = c->level[l].block;
        const std::uint32_t slot = static_cast<std::uint32_t>(c->level[l].slot);
        lrb_index_entry e = lrb_get_index(t, parent, slot);
        if (e.key != key) {
            e.key = key;
            lrb_put_index(t, parent, slot, e);
            mblk_mark_changed(parent);
        }
        if (slot != 0) break;
    }
}

void lrbtree_remove_node(lrbtree_shard* t, lrbtree_cursor* c, std::uint32_t level) {
    if (level >= c->depth) return;  // the root stays, possibly empty
    mblk* node = c->level[level].block;
    mblk* parent = c->level[level + 1].block;
    const auto slot = static_cast<std::uint32_t>(c->level[level + 1].slot);
    lrb_close(t, parent, slot, 1);
    lrbtree_node_free(t, node);
    c->level[level].block = nullptr;
    if (lrb_count(parent) == 0)
        lrbtree_remove_node(t, c, level + 1);
    else if (slot == 0)
        lrbtree_rewrite_separators(t, c, level + 1);
}

int lrbtree_cursor_next(lrbtree_shard* t, lrbtree_cursor* c, std::uint32_t level) {
    std::uint32_t a = level + 1;
    while (a <= c->depth &&
           static_cast<std::uint32_t>(c->level[a].slot + 1) >= lrb_count(c->level[a].block))
        ++a;
    if (a > c->depth) return -ENOENT;
    ++c->level[a].slot;
    for (std::uint32_t l = a; l > level; --l) {
        lrbtree_cursor_level& node = c->level[l];
        const auto slot = static_cast<std::uint32_t>(node.slot);
        std::uint64_t floor, ceiling;
        lrbtree_child_bounds(t, node, slot, &floor, &ceiling);
        c->level[l - 1] = {lrb_child(t, node.block, slot), 0, ceiling, floor};
    }
    return 0;
}

int lrbtree_cursor_prev(lrbtree_shard* t, lrbtree_cursor* c, std::uint32_t level) {
    std::uint32_t a = level + 1;
    while (a <= c->depth && c->level[a].slot <= 0) ++a;
    if (a > c->depth) return -ENOENT;
    --c->level[a].slot;
    for (std::uint32_t l = a; l > level; --l) {
        lrbtree_cursor_level& node = c->level[l];
        const auto slot = static_cast<std::uint32_t>(node.slot);
        std::uint64_t floor, ceiling;
        lrbtree_child_bounds(t, node, slot, &floor, &ceiling);
        mblk* child = lrb_child(t, node.block, slot);
        c->level[l - 1] = {child, static_cast<std::int32_t>(lrb_count(child)) - 1, ceiling, floor};
    }
    return 0;
}

int lrbtree_insert_entries(lrbtree_shard* t, lrbtree_cursor* c, std::uint32_t level,
                           std::uint32_t slot, std::uint32_t n, const std::uint8_t* entries) {
    const lrbtree_node_params& p = lrb_params_of_level(t, level);
    mblk* node = c->level[level].block;
    if (p.capacity - lrb_count(node) >= n) {
        lrb_open(t, node, slot, n);
        for (std::uint32_t i = 0; i < n; ++i)
            std::memcpy(lrb_entry(p, node, slot + i), entries + i * p.entry_size, p.entry_size);
        if (slot == 0) lrbtree_rewrite_separators(t, c, level);
        return 0;
    }
    node_group g;
    form_group(t, *c, level, &g);
    std::uint8_t* buffer = t->map->scratch;
    std::uint32_t total = 0;
    mblk* nodes[4];
    for (std::uint32_t i = 0; i < g.size; ++i) {
        nodes[i] = g.node(i);
        std::uint8_t* out = buffer + total * p.entry_size;
        lrb_copy_out(t, nodes[i], out);
        const std::uint32_t count = lrb_count(nodes[i]);
        if (i == g.target) {
            std::memmove(out + (slot + n) * p.entry_size, out + slot * p.entry_size,
                         (count - slot) * p.entry_size);
            std::memcpy(out + slot * p.entry_size, entries, n * p.entry_size);
            total += n;
        }
        total += count;
    }
    lrb_header_add(t, level == 0 ? LRBH_LEAF_ENTRIES : LRBH_INDEX_ENTRIES, n);
    std::uint32_t members = g.size;
    mblk* added = nullptr;
    if (total > g.size * p.capacity) {
        added = lrbtree_node_alloc(t, level);
        if (!added) {
            lrb_header_add(t, level == 0 ? LRBH_LEAF_ENTRIES : LRBH_INDEX_ENTRIES,
                           -static_cast<std::int64_t>(n));
            return -ENOMEM;
        }
        for (std::uint32_t i = members; i > g.target + 1; --i) nodes[i] = nodes[i - 1];
        nodes[g.target + 1] = added;
        ++members;
    }
    std::uint32_t desired[4];
    even_counts(total, members, desired);
    fill_nodes(t, nodes, desired, members, buffer, p.entry_size);
    for (std::uint32_t i = 0; i < g.size; ++i) lrbtree_rewrite_separators(t, &g.cursor[i], level);
    if (!added) return 0;
    if (level >= c->depth) return grow_root(t, added);
    lrbtree_cursor parent = g.cursor[g.target];
    std::uint8_t entry[12];
    lrb_put32(entry, static_cast<std::uint32_t>(lrb_first_key(t, added)));
    lrb_put64(entry + 4, lrb_child_ref(added));
    const auto parent_slot = static_cast<std::uint32_t>(parent.level[level + 1].slot) + 1;
    return lrbtree_insert_entries(t, &parent, level + 1, parent_slot, 1, entry);
}

int lrbtree_rebalance(lrbtree_shard* t, std::uint64_t key) {
    for (std::uint32_t level = 0; t->root && static_cast<std::int32_t>(level) < t->root_level;
         ++level) {
        lrbtree_cursor c;
        if (lrbtree_seek(t, &c, key) != 0) break;
        node_group g;
        form_group(t, c, level, &g);
        if (g.size == 1) continue;
        const lrbtree_node_params& p = lrb_params_of_level(t, level);
        const std::uint32_t threshold = (g.size - 1) * p.capacity / g.size;
        std::uint32_t total = 0;
        bool short_node = false;
        for (std::uint32_t i = 0; i < g.size; ++i) {
            total += lrb_count(g.node(i));
            short_node = short_node || lrb_count(g.node(i)) < threshold;
        }
        if (!short_node) continue;
        const std::uint32_t free_space = g.size * p.capacity - total;
        bool emptied[4] = {false, false, false, false};
        if (free_space >= p.capacity) {
            if (g.target == g.size - 1) {
                emptied[g.target] = true;
            } else {
                emptied[g.target + 1] = true;
                if (free_space >= 2 * p.capacity) emptied[g.target] = true;
            }
        }
        mblk* keep[4];
        std::uint32_t kept = 0;
        std::uint8_t* buffer = t->map->scratch;
        std::uint32_t gathered = 0;
        for (std::uint32_t i = 0; i < g.size; ++i) {
            lrb_copy_out(t, g.node(i), buffer + gathered * p.entry_size);
            gathered += lrb_count(g.node(i));
            if (!emptied[i]) keep[kept++] = g.node(i);
        }
        std::uint32_t desired[4];
        even_counts(total, kept, desired);
        fill_nodes(t, keep, desired, kept, buffer, p.entry_size);
        for (std::uint32_t i = 0; i < g.size; ++i)
            if (emptied[i]) {
                lrb_set_count(g.node(i), 0);
                mblk_mark_changed(g.node(i));
            }
        for (std::uint32_t i = 0; i < g.size; ++i)
            if (lrb_count(g.node(i)) > 0) lrbtree_rewrite_separators(t, &g.cursor[i], level);
        // Right to left, so the parent slots of the nodes still to remove stay put.
        for (std::uint32_t i = g.size; i-- > 0;)
            if (lrb_count(g.node(i)) == 0) lrbtree_remove_node(t, &g.cursor[i], level);
    }
    shrink_root(t);
    return t->error;
}

void lrbtree_print_path(lrbtree_shard* t, const lrbtree_cursor* c) {
    const char* name = name_of(t);
    kqvo_print("%s: ------ Print Path ------ \n", KQVO_PRINT_ERROR, name);
    for (std::int64_t l = c->depth; l >= 0; --l) {
        const lrbtree_cursor_level& lv = c->level[l];
        if (!lv.block) {
            kqvo_print("%s: %td: NO BLOCK - index=%d ceiling = %d \n", KQVO_PRINT_ERROR, name,
                       static_cast<std::ptrdiff_t>(l), lv.slot, static_cast<int>(lv.ceiling));
            continue;
        }
        const std::uint32_t count = lrb_count(lv.block);
        const bool valid = lv.slot >= 0 && static_cast<std::uint32_t>(lv.slot) < count;
        if (!valid)
            kqvo_print("%s: %td: invalid index\n", KQVO_PRINT_ERROR, name,
                       static_cast<std::ptrdiff_t>(l));
        const unsigned long long entry_key =
            !valid ? ~0ull
                   : (l == 0 ? lrb_get_run(t, lv.block, static_cast<std::uint32_t>(lv.slot)).key
                             : lrb_get_index(t, lv.block, static_cast<std::uint32_t>(lv.slot)).key);
        kqvo_print(
            "%s: %td: index=%d of %d (based at %d): ceiling: %llunode: %llu base: %llu entry base: "
            "%llu\n",
            KQVO_PRINT_ERROR, name, static_cast<std::ptrdiff_t>(l), lv.slot,
            static_cast<int>(count), static_cast<int>(lrb_ring(lv.block)),
            static_cast<unsigned long long>(lv.ceiling),
            static_cast<unsigned long long>(lv.block->id),
            static_cast<unsigned long long>(lrb_first_key(t, lv.block)), entry_key);
    }
    kqvo_print("%s: ------------------------ \n", KQVO_PRINT_ERROR, name);
}

}  // namespace qvo::driver

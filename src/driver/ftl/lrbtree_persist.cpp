#include "driver/ftl/lrbtree_persist.h"

#include "driver/ftl/lrbtree_node.h"
#include "driver/ftl/mblk_table.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {
namespace {

constexpr std::uint64_t saved_ref(std::uint64_t id) {
    return id << 1 | 1;
}

// Post-order: a node's children are converted before the node itself.
int save_node(lrbtree_shard* t, mblk* node) {
    if (lrb_level(node) == 0) return 0;
    mblk_pin(node);
    for (std::uint32_t i = 0; i < lrb_count(node); ++i) {
        lrb_index_entry e = lrb_get_index(t, node, i);
        if (e.child & 1) continue;  // already saved
        mblk* child = lrb_child(t, node, i);
        const int rc = save_node(t, child);
        if (rc != 0) {
            mblk_unpin(node);
            return rc;
        }
        e.child = saved_ref(child->id);
        lrb_put_index(t, node, i, e);
    }
    mblk_mark_changed(node);
    mblk_unpin(node);
    return 0;
}

// Turns the saved ids under an index node back into references.
int resolve_node(lrbtree_shard* t, mblk* node) {
    if (lrb_level(node) == 0) {
        node->flags.fetch_or(MBLK_FLAG_LEAF);
        return 0;
    }
    for (std::uint32_t i = 0; i < lrb_count(node); ++i) {
        lrb_index_entry e = lrb_get_index(t, node, i);
        if (e.child & 1) {
            mblk* child = nullptr;
            const int rc = mblk_lookup(&child, t->map->owner.blocks, e.child >> 1, mblk_find);
            if (rc != 0) {
                kqvo_print("%s: Unable to attach: Could not find metadata block\n",
                           KQVO_PRINT_ERROR, lrbtree_name(t->map));
                return rc;
            }
            e.child = lrb_child_ref(child);
            lrb_put_index(t, node, i, e);
        }
        const int rc = resolve_node(t, lrb_child(t, node, i));
        if (rc != 0) return rc;
    }
    mblk_mark_changed(node);
    return 0;
}

}  // namespace

int lrbtree_save(lrbtree* map) {
    map->mutex.acquire();
    int rc = 0;
    for (std::uint32_t s = 0; s < map->total_shards && rc == 0; ++s) {
        if (!map->roots[s]) continue;
        lrbtree_shard tree;
        lrbtree_shard_get(map, s, &tree);
        rc = save_node(&tree, tree.root);
    }
    if (rc < 0) {
        const char* text = kqvo_errno_names[kqvo_errno_translation_index(rc)].name;
        kqvo_print("%s: failed to save metadata with error %d: %s\n", KQVO_PRINT_ERROR,
                   lrbtree_name(map), rc, text);
    }
    lrbtree_shard& t = map->shard_template;
    if (rc == 0 && t.header_data) {
        t.header_data[0] = LRB_KIND_HEADER;
        lrb_put32(t.header_data + LRBH_KEY_WIDTH, t.key_width);
        mblk_mark_changed(t.header);
    }
    map->mutex.release();
    return rc;
}

int lrbtree_header_attach(lrbtree_shard* t) {
    mblk* header = nullptr;
    const int rc = mblk_lookup(&header, t->map->owner.blocks, LRB_HEADER_ID, mblk_find);
    if (rc != 0) return rc;
    mblk_pin(header);
    if (t->header) mblk_put(t->header);
    t->header = header;
    t->header_data = header->data;
    t->first_id = lrb_header_read(header->data, LRBH_FIRST_ID);
    t->last_id = lrb_header_read(header->data, LRBH_LAST_ID);
    return 0;
}

int lrbtree_attach_root_cb(mblk_table*, mblk* block, void* context, int) {
    auto* map = static_cast<lrbtree*>(context);
    const lrbtree_shard& tmpl = map->shard_template;
    const std::uint8_t* d = block->data;
    const std::uint32_t level = d[2] & 0x0F;
    const bool is_root = block->id >= tmpl.first_id && block->id < tmpl.last_id &&
                         d[0] == LRB_KIND_NODE && level >= 1 && level <= 14 &&
                         (d[2] & LRB_ROOT_FLAG) != 0;
    if (!is_root) {
        mblk_put(block);
        return 0;
    }
    const std::uint32_t shard = lrbtree_shard_of(map, lrb_key_base(block));
    lrbtree_shard tree;
    lrbtree_shard_get(map, shard, &tree);
    if (tree.root) mblk_put(tree.root);  // a stale root slot gives way
    tree.root = block;                   // the iteration's reference becomes the root slot's
    tree.root_level = static_cast<std::int32_t>(level);
    const int rc = resolve_node(&tree, block);
    lrbtree_shard_put(map, &tree);
    return rc;
}

int lrbtree_load(lrbtree* map) {
    map->mutex.acquire();
    int rc = lrbtree_header_attach(&map->shard_template);
    if (rc == 0) rc = mblk_for_each(map->owner.blocks, lrbtree_attach_root_cb, map);
    map->mutex.release();
    return rc;
}

}  // namespace qvo::driver

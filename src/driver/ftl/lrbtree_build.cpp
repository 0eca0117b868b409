// The right-edge builder shared by compaction and the rescan's bulk load:
// each appended node is linked under the rightmost node of the level above,
// which is closed and replaced when full, growing a new top level when the
// old top fills.
#include "driver/ftl/lrbtree_build.h"

#include <cerrno>

#include "driver/ftl/lrbtree_balance.h"
#include "driver/ftl/lrbtree_node.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {
namespace {

mblk* new_index(lrbtree_shard* t, lrbtree_builder* b, std::uint32_t level) {
    if (level >= LRB_MAX_LEVELS) {
        kqvo_print("%s() called with invalid level: %d.\n", KQVO_PRINT_ERROR,
                   "lrbtree_cursor_borrow", static_cast<int>(level));
        return nullptr;
    }
    mblk* node = b->take_index ? b->take_index(b->context, t, level) : nullptr;
    return node ? node : lrbtree_node_alloc(t, level);
}

void append_entry(lrbtree_shard* t, mblk* parent, mblk* child) {
    const std::uint32_t at = lrb_count(parent);
    lrb_open(t, parent, at, 1);
    lrb_put_index(t, parent, at,
                  {static_cast<std::uint32_t>(lrb_first_key(t, child)), lrb_child_ref(child)});
}

}  // namespace

void lrbtree_builder_init(lrbtree_builder* b, std::uint32_t leaf_fill, std::uint32_t index_fill) {
    *b = lrbtree_builder{};
    b->leaf_fill = leaf_fill;
    b->index_fill = index_fill;
}

int lrbtree_build_append(lrbtree_shard* t, lrbtree_builder* b, mblk* node, std::uint32_t level) {
    if (!b->rightmost[level]) {
        b->rightmost[level] = node;  // the first node of the level
        return 0;
    }
    const std::uint32_t above = level + 1;
    if (b->depth < above) {
        // The old rightmost is the top: a new top level over it.
        mblk* top = new_index(t, b, above);
        if (!top) return level + 1 >= LRB_MAX_LEVELS ? -ENOSPC : -ENOMEM;
        append_entry(t, top, b->rightmost[level]);
        b->rightmost[above] = top;
        b->depth = above;
    }
    mblk* parent = b->rightmost[above];
    if (lrb_count(parent) < b->index_fill) {
        append_entry(t, parent, node);
        b->rightmost[level] = node;
        return 0;
    }
    mblk* next = new_index(t, b, above);
    if (!next) return above + 1 >= LRB_MAX_LEVELS ? -ENOSPC : -ENOMEM;
    append_entry(t, next, node);
    b->rightmost[level] = node;
    return lrbtree_build_append(t, b, next, above);
}

int lrbtree_build_finish(lrbtree_shard* t, lrbtree_builder* b) {
    if (!b->rightmost[0]) return 0;
    if (b->depth == 0) {
        mblk* top = new_index(t, b, 1);
        if (!top) return -ENOMEM;
        append_entry(t, top, b->rightmost[0]);
        b->rightmost[1] = top;
        b->depth = 1;
    }
    mblk* root = b->rightmost[b->depth];
    if (t->root && t->root != root) lrbtree_node_free(t, t->root);
    t->root = root;
    t->root_level = static_cast<std::int32_t>(b->depth);
    lrb_set_root(root, true);
    mblk_mark_changed(root);
    if (t->header_data) {
        lrb_header_write(t->header_data, LRBH_ROOT_ID, root->id);
        mblk_mark_changed(t->header);
    }
    return 0;
}

int lrbtree_bulk_add(lrbtree_shard* t, lrbtree_builder* b, std::uint64_t key, std::uint32_t length,
                     std::uint64_t address) {
    if (length == 0 || length > LRB_MAX_RUN || address > LRB_MAX_ADDRESS ||
        key + length > t->key_space)
        return -EINVAL;
    mblk* leaf = b->rightmost[0];
    if (leaf && lrb_count(leaf) > 0 && lrb_get_run(t, leaf, lrb_count(leaf) - 1).end() > key)
        return -EINVAL;
    if (!leaf || lrb_count(leaf) >= b->leaf_fill) {
        mblk* fresh = lrbtree_node_alloc(t, 0);
        if (!fresh) return -ENOMEM;
        lrb_open(t, fresh, 0, 1);
        lrb_put_run(t, fresh, 0, {key, length, address});
        lrb_header_add(t, LRBH_MAPPED_SECTORS, length);
        return lrbtree_build_append(t, b, fresh, 0);
    }
    const std::uint32_t at = lrb_count(leaf);
    lrb_open(t, leaf, at, 1);
    lrb_put_run(t, leaf, at, {key, length, address});
    lrb_header_add(t, LRBH_MAPPED_SECTORS, length);
    return 0;
}

}  // namespace qvo::driver

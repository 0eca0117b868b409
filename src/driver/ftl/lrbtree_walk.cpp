// Walks over the forward map: mapped and empty ranges reported to a
// visitor in LBA order, optionally merging runs that follow each other on
// the media; emptiness tests; the ready-made visitors.
#include "driver/ftl/lrbtree_balance.h"

#include <cerrno>
#include "driver/ftl/lrbtree_node.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {
namespace {

struct walk_state {
    lrbtree_shard* t;
    const lrbtree_visitor* visitor;
    void* user;
    bool merge;
    mblk* leaf;
    std::int32_t slot;
    // The pending merged range.
    bool pending;
    std::uint64_t first_lba;
    std::uint64_t first_address;
    std::uint64_t length;
    std::uint64_t eb;
    std::uint64_t next_index;
};

void split_address(const lrbtree_shard* t, std::uint64_t address, std::uint64_t* eb,
                   std::uint64_t* index) {
    const std::uint64_t ppe = t->map->owner.log.packets_per_eb;
    const std::uint64_t rel = address - 16;
    *eb = ppe ? rel / (ppe + 1) : 0;
    *index = ppe ? rel % (ppe + 1) : rel;
}

int cancelled(walk_state* w, int rc, const char* member, const lrb_run* run) {
    if (rc >= 0 || rc == -EAGAIN) return rc;
    const char* name = lrbtree_name(w->t->map);
    const unsigned long long id = w->leaf ? w->leaf->id : 0;
    if (run) {
        kqvo_print(
            "%s: Internal software error: enumeration cancelled by %s: %d -- node %llu entry %d "
            "base %llu len %u\n",
            KQVO_PRINT_ERROR, name, member, rc, id, w->slot,
            static_cast<unsigned long long>(run->key), run->length);
    } else if (w->pending) {
        kqvo_print(
            "%s: Internal software error: enumeration cancelled by %s: %d -- node %llu entry %d "
            "base %llu len %llu\n",
            KQVO_PRINT_ERROR, name, member, rc, id, w->slot,
            static_cast<unsigned long long>(w->first_lba),
            static_cast<unsigned long long>(w->length));
    } else {
        kqvo_print(
            "%s: Internal software error: enumeration cancelled by %s: %d -- node %llu entry %d\n",
            KQVO_PRINT_ERROR, name, member, rc, id, w->slot);
    }
    if (rc == -EIO && w->leaf) {
        kqvo_print("\n", KQVO_PRINT_ERROR);
        for (std::uint32_t i = 0; i < lrb_count(w->leaf); ++i) {
            const lrb_run r = lrb_get_run(w->t, w->leaf, i);
            kqvo_print(" LFE %3u: %15llu, %5u, %10llu\n", KQVO_PRINT_ERROR, i,
                       static_cast<unsigned long long>(r.key), r.length,
                       static_cast<unsigned long long>(r.address));
        }
    }
    return rc;
}

int flush(walk_state* w) {
    if (!w->pending) return 0;
    lrbtree_extent range{w->first_lba, w->length};
    const int rc = w->visitor->on_data_range
                       ? w->visitor->on_data_range(&range, w->user, w->first_address, nullptr)
                       : 0;
    const int result = cancelled(w, rc, "on_data_range", nullptr);
    w->pending = false;
    return result < 0 ? result : 0;
}

int report_gap(walk_state* w, std::uint64_t from, std::uint64_t to) {
    int rc = flush(w);
    if (rc != 0 || to <= from || !w->visitor->on_empty_range) return rc;
    lrbtree_extent range{w->t->key_base + from, to - from};
    return cancelled(w, w->visitor->on_empty_range(&range, w->user), "on_empty_range", nullptr);
}

int report_data(walk_state* w, std::uint32_t slot, const lrb_run& run, std::uint64_t pos,
                std::uint64_t length) {
    const std::uint64_t address = log_addr_advance(w->t->map->owner, run.address, pos - run.key);
    if (w->merge) {
        std::uint64_t eb = 0, index = 0;
        if (address >= 16) split_address(w->t, address, &eb, &index);
        if (w->pending && address >= 16 && eb == w->eb && index == w->next_index) {
            w->length += length;
            w->next_index += length;
            return 0;
        }
        const int rc = flush(w);
        if (rc != 0) return rc;
        w->pending = true;
        w->first_lba = w->t->key_base + pos;
        w->first_address = address;
        w->length = length;
        w->eb = address >= 16 ? eb : ~0ull;
        w->next_index = index + length;
        return 0;
    }
    if (!w->visitor->on_data_range) return 0;
    lrbtree_extent range{w->t->key_base + pos, length};
    lrbtree_run_view view{run.key, run.address, run.length};
    const int rc = w->visitor->on_data_range(&range, w->user, address, &view);
    if (rc >= 1) {
        lrb_put_run(w->t, w->leaf, slot, {view.key, run.length, view.address});
        mblk_mark_changed(w->leaf);
        return 0;
    }
    return cancelled(w, rc, "on_data_range", &run);
}

}  // namespace

int lrbtree_enumerate(lrbtree_shard* t, lrbtree_extent piece, const lrbtree_visitor* visitor,
                      void* user, bool merge) {
    walk_state w{t, visitor, user, merge, nullptr, -1, false, 0, 0, 0, 0, 0};
    std::uint64_t pos = piece.start;
    const std::uint64_t end = piece.start + piece.length;
    lrbtree_cursor c;
    if (lrbtree_seek(t, &c, pos) != 0) {
        if (!visitor->on_empty_range) return -ENOENT;
        return report_gap(&w, pos, end);
    }
    w.leaf = c.level[0].block;
    lrbtree_extent node_range{t->key_base + pos, end - pos};
    if (visitor->on_node) visitor->on_node(&node_range, user, t, w.leaf);
    std::uint32_t i = lrbtree_leaf_search(t, c.level[0], pos);
    while (pos < end) {
        if (i >= lrb_count(w.leaf)) {
            if (c.level[0].ceiling >= t->key_space || lrbtree_cursor_next(t, &c, 0) != 0)
                return report_gap(&w, pos, end);
            w.leaf = c.level[0].block;
            node_range = {t->key_base + pos, end - pos};
            if (visitor->on_node) visitor->on_node(&node_range, user, t, w.leaf);
            i = 0;
            continue;
        }
        w.slot = static_cast<std::int32_t>(i);
        const lrb_run run = lrb_get_run(t, w.leaf, i);
        if (run.key >= end) return report_gap(&w, pos, end);
        if (pos < run.key) {
            const int rc = report_gap(&w, pos, run.key);
            if (rc != 0) return rc;
            pos = run.key;
        }
        const std::uint64_t part = (run.end() < end ? run.end() : end) - pos;
        const int rc = report_data(&w, i, run, pos, part);
        if (rc != 0) return rc;
        pos += part;
        ++i;
    }
    return flush(&w);
}

int lrbtree_walk_range(lrbtree* map, lrbtree_extent* range, const lrbtree_visitor* visitor,
                       void* user, std::uint32_t flags, std::uint64_t start, std::uint64_t end) {
    const bool locked = (flags & LRB_WALK_LOCK) != 0;
    if (locked) {
        if (flags & LRB_WALK_TRY) {
            if (!map->mutex.try_acquire()) return -EBUSY;
        } else {
            map->mutex.acquire();
        }
    }
    int rc = 0;
    std::uint64_t pos = start;
    while (pos < end) {
        std::uint64_t base, limit;
        if (pos < map->user_length) {
            base = pos >> map->su << map->su;
            limit = std::min(base + map->user_shard_size, map->user_length);
        } else if (pos >= LRB_HIDDEN_BASE) {
            base = LRB_HIDDEN_BASE + ((pos - LRB_HIDDEN_BASE) >> map->sh << map->sh);
            limit = base + map->hidden_shard_size;
        } else {
            // Between the regions nothing is mapped.
            const std::uint64_t to = std::min(end, LRB_HIDDEN_BASE);
            if (visitor->on_empty_range) {
                *range = {pos, to - pos};
                rc = visitor->on_empty_range(range, user);
                if (rc != 0) break;
            }
            pos = to;
            continue;
        }
        const std::uint64_t piece_end = std::min(limit, end);
        const std::uint32_t shard = lrbtree_shard_of(map, pos);
        qvo::kernel::rw_lock& lock = map->shard_locks[shard & map->lock_mask];
        lock.acquire_shared();
        lrbtree_shard tree;
        lrbtree_shard_get(map, shard, &tree);
        if (tree.error)
            rc = -EINVAL;
        else
            rc = lrbtree_enumerate(&tree, {pos - base, piece_end - pos}, visitor, user,
                                   (flags & LRB_WALK_MERGE) != 0);
        lock.release_shared();
        if (rc != 0 && rc != -ENOENT) break;
        pos = piece_end;
    }
    if (locked) map->mutex.release();
    return rc;
}

int lrbtree_shard_empty(lrbtree* map, std::uint32_t shard) {
    qvo::kernel::rw_lock& lock = map->shard_locks[shard & map->lock_mask];
    lock.acquire_shared();
    lrbtree_shard tree;
    lrbtree_shard_get(map, shard, &tree);
    lrbtree_cursor c;
    const int empty = !tree.root || lrbtree_seek(&tree, &c, 0) == -ENOENT ? 1 : 0;
    lock.release_shared();
    if (tree.error && map->first_error == 0) map->first_error = tree.error;
    return empty;
}

int lrbtree_range_empty(lrbtree* map, lrbtree_extent range) {
    if (range.length == 0) return 1;
    const std::uint32_t first = lrbtree_shard_of(map, range.start);
    const std::uint32_t last = lrbtree_shard_of(map, range.start + range.length - 1);
    for (std::uint32_t s = first; s <= last && s < map->total_shards; ++s)
        if (!lrbtree_shard_empty(map, s)) return 0;
    return 1;
}

int lrbtree_stop_at_data(lrbtree_extent* range, void* user, std::uint64_t address,
                         lrbtree_run_view*) {
    auto* found = static_cast<lrbtree_found_range*>(user);
    *found = {range->start, range->length, address};
    return -EAGAIN;
}

int lrbtree_stop_at_gap(lrbtree_extent* range, void* user) {
    auto* found = static_cast<lrbtree_found_range*>(user);
    *found = {range->start, range->length, 0};
    return -EAGAIN;
}

int lrbtree_stop_at_gap_start(lrbtree_extent* range, void* user) {
    *static_cast<std::uint64_t*>(user) = range->start;
    return -EAGAIN;
}

}  // namespace qvo::driver

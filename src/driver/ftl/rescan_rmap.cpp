// The rescan's reverse table (rmap) and its bulk load into the forward map.
//
// rmap holds one u32 per LBA from 0 to sectors + 1: the compact packet
// address of the newest packet replayed for it, 0 for none. Leaf pages are
// made when first written, so a sparsely written card costs little; the
// directory levels are made at set-up.
#include <algorithm>
#include <cerrno>
#include <new>

#include "driver/ftl/log_packet.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/lrbtree_build.h"
#include "driver/ftl/qvo_log.h"
#include "driver/ftl/rescan.h"
#include "driver/ftl/vbmap.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t fill_percent = 85;

void release_leaf(void*, std::uint64_t, std::uint32_t* page) {
    delete[] page;
}

// Loads the runs of [start, end) (one shard) from the table into the
// shard's empty tree and marks their packets valid.
int load_shard(rescan_state* st, std::uint32_t shard, std::uint64_t start, std::uint64_t end) {
    lrbtree* map = st->map;
    const qvo_log* log = st->log;
    const std::uint64_t base = lrbtree_shard_base(map, shard);
    lrbtree_shard tree;
    lrbtree_shard_get(map, shard, &tree);
    lrbtree_builder builder;
    lrbtree_builder_init(&builder, tree.leaf.capacity * fill_percent / 100,
                         tree.index.capacity * fill_percent / 100);
    bool added = false;
    int rc = 0;
    for (std::uint64_t lba = start; lba < end && rc == 0;) {
        std::uint32_t* leaf = tlt_leaf(&st->rmap, lba >> TLT_LEAF_SHIFT);
        if (!leaf) {
            lba = ((lba >> TLT_LEAF_SHIFT) + 1) << TLT_LEAF_SHIFT;
            continue;
        }
        const std::uint32_t e = leaf[lba & (TLT_LEAF_SLOTS - 1)];
        if (e == 0) {
            ++lba;
            continue;
        }
        std::uint32_t n = 1;
        while (n < LRB_MAX_RUN && lba + n < end) {
            std::uint32_t* slot = rmap_slot(st, lba + n, false);
            if (!slot || *slot != e + n) break;
            ++n;
        }
        rc = lrbtree_bulk_add(&tree, &builder, lba - base, n, e);
        std::uint32_t block = 0, packet = 0;
        if (rc == 0 && st->vbm && log_compact_decode(e, log->packets_per_eb, &block, &packet))
            rc = vbmap_set(st->vbm, block, packet, n);
        added = true;
        lba += n;
    }
    if (rc == 0 && added) rc = lrbtree_build_finish(&tree, &builder);
    if (added || rc != 0) lrbtree_shard_put(map, &tree);
    return rc;
}

}  // namespace

std::uint32_t* rmap_slot(rescan_state* st, std::uint64_t lba, bool create) {
    std::uint32_t** ref = tlt_leaf_ref(&st->rmap, lba >> TLT_LEAF_SHIFT);
    if (!ref) return nullptr;
    if (!*ref) {
        if (!create) return nullptr;
        *ref = new (std::nothrow) std::uint32_t[TLT_LEAF_SLOTS]();
        if (!*ref) return nullptr;
        ++st->rmap.leaf_count;
    }
    return *ref + (lba & (TLT_LEAF_SLOTS - 1));
}

void rebuild_tables_setup(rescan_state* st, bool fresh, std::uint64_t memory_limit_mib) {
    st->rmap_active = false;
    const std::uint64_t n = st->map ? st->map->user_length : 0;
    if (fresh || n == 0 || n + 2 >= 0xFFFFFFFFull) return;
    if (((n * 4) >> 20) + 1 >= memory_limit_mib) return;
    if (static_cast<std::uint64_t>(st->log->blocks) * (st->log->packets_per_eb + 1) + 16 >=
        0xFFFFFFFFull)
        return;
    tlt_init(&st->rmap, n + 2);
    if (tlt_grow(&st->rmap, n + 2) != 0) {
        rebuild_tables_free(st);
        return;
    }
    st->rmap_entries = n + 2;
    st->rmap_active = true;
}

void rebuild_tables_free(rescan_state* st) {
    tlt_free(&st->rmap, release_leaf, nullptr);
    st->rmap_active = false;
    st->rmap_entries = 0;
}

int rebuild_tables_apply(rescan_state* st) {
    if (!st->rmap_active) return 0;
    lrbtree* map = st->map;
    const std::uint64_t n = st->rmap_entries - 2;
    int rc = 0;
    for (std::uint64_t lba = 0; lba < n && rc == 0;) {
        const std::uint32_t shard = lrbtree_shard_of(map, lba);
        const std::uint64_t base = lrbtree_shard_base(map, shard);
        const std::uint64_t size = lrbtree_shard_size(map, shard);
        if (size == 0 || base + size <= lba) {
            rc = -EINVAL;
            break;
        }
        const std::uint64_t end = std::min(base + size, n);
        rc = load_shard(st, shard, lba, end);
        lba = end;
    }
    if (rc != 0) kqvo_print("%s: Failed to load the rebuilt map (%d).\n", 3, log_name(st->log), rc);
    rebuild_tables_free(st);
    return rc;
}

}  // namespace qvo::driver

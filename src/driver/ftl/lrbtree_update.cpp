// Range updates of the forward map: writes put a run in place of whatever
// they overlap, removals (unconditional or bounded by age) cut runs back.
// An update is split into pieces that stay inside one shard (and, for
// writes, into runs of at most 64 sectors).
#include "driver/ftl/lrbtree_balance.h"

#include <cerrno>
#include "driver/ftl/lrbtree_node.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {
namespace {

int invalidate(lrbtree_shard* t, lrbtree_cursor* c, lrbtree_range* record, std::uint64_t key,
               std::uint64_t length, std::uint64_t address) {
    if (address < 16 || !t->invalidate) return 0;
    const int rc = t->invalidate(t->invalidate_context, t->key_base + key, length, address, record);
    if (rc >= 0) return 0;
    const lrbtree_log& log = t->map->owner.log;
    const std::uint64_t stride = static_cast<std::uint64_t>(log.packets_per_eb) + 1;
    const std::uint64_t rel = address - 16;
    kqvo_print("%s: invalidation failed for range %llu-%llu called from gpkt %llu %u,%u\n",
               KQVO_PRINT_ERROR, lrbtree_name(t->map),
               static_cast<unsigned long long>(t->key_base + key),
               static_cast<unsigned long long>(t->key_base + key + length),
               static_cast<unsigned long long>(address),
               log.packets_per_eb ? static_cast<unsigned>(rel / stride) : 0u,
               static_cast<unsigned>(log.packets_per_eb ? rel % stride : rel));
    lrbtree_print_path(t, c);
    kqvo_print("%s: Internal software error - tree: %d\n", KQVO_PRINT_ERROR, lrbtree_name(t->map),
               rc);
    t->error = rc;
    return rc;
}

bool older_than_bound(const lrbtree_shard* t, std::uint64_t address, std::uint64_t bound) {
    if (address < 16 || address == LRB_NO_ADDRESS) return false;  // markers carry no age
    const std::uint64_t age = lrbtree_address_age(t->map->owner, address);
    return static_cast<std::int64_t>(age - bound) < 0;
}

// How many sectors of the run from `from` on (at most `to - from`) lie older
// than `bound`. A run's sectors follow the log, so their ages rise along it
// and the older ones are a prefix: a run the bound falls inside loses only
// that prefix, never the sectors written after the bound.
std::uint64_t older_prefix(const lrbtree_shard* t, const lrb_run& run, std::uint64_t from,
                           std::uint64_t to, std::uint64_t bound) {
    const lrbtree_owner& owner = t->map->owner;
    auto older = [&](std::uint64_t key) {
        return older_than_bound(t, log_addr_advance(owner, run.address, key - run.key), bound);
    };
    if (!older(from)) return 0;
    std::uint64_t lo = from + 1, hi = to;  // the first key not older lies in [lo, hi]
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (older(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - from;
}

void encode(const lrbtree_shard* t, std::uint8_t* out, const lrb_run& run) {
    lrb_encode_run(t->key_width, out, run);
}

}  // namespace

int lrbtree_update_range(lrbtree_shard* t, lrbtree_range* record, std::uint64_t k, std::uint64_t n,
                         std::uint64_t address) {
    if (n == 0) return 0;
    const bool write = record->address != 0;
    const bool conditional = !write && record->bound != LRB_REMOVE_ALL;
    const lrbtree_owner& owner = t->map->owner;
    if (write) {
        if (n > LRB_MAX_RUN || address > LRB_MAX_ADDRESS) return -EINVAL;
        if (t->error) return t->error;
        const int rc = lrbtree_ensure_root(t);
        if (rc != 0) return rc;
    }
    if (t->error) return t->error;
    const std::uint64_t end = k + n;
    const lrb_run fresh{k, static_cast<std::uint32_t>(n), address};
    bool placed = !write;
    std::int64_t delta = 0;
    std::uint64_t pos = k;
    bool finished = false;
    int rc = 0;
    while (pos < end && !finished) {
        lrbtree_cursor c;
        if (lrbtree_seek(t, &c, pos) != 0) {
            if (write) return -ENOENT;
            break;
        }
        mblk* leaf = c.level[0].block;
        const std::uint64_t ceiling = c.level[0].ceiling;
        const std::uint64_t first_before = lrb_first_key(t, leaf);
        std::uint32_t closed = 0;
        std::uint32_t i = lrbtree_leaf_search(t, c.level[0], pos);
        c.level[0].slot = static_cast<std::int32_t>(i);
        bool reseek = false;
        while (i < lrb_count(leaf)) {
            const lrb_run run = lrb_get_run(t, leaf, i);
            if (run.key >= end) break;
            const std::uint64_t cut_from = run.key > k ? run.key : k;
            std::uint64_t cut_to = run.end() < end ? run.end() : end;
            if (conditional) {
                cut_to = cut_from + older_prefix(t, run, cut_from, cut_to, record->bound);
                if (cut_to == cut_from) {
                    ++i;
                    continue;
                }
            }
            c.level[0].slot = static_cast<std::int32_t>(i);
            rc = invalidate(t, &c, record, cut_from, cut_to - cut_from,
                            log_addr_advance(owner, run.address, cut_from - run.key));
            if (rc != 0) break;
            delta -= static_cast<std::int64_t>(cut_to - cut_from);
            if (run.key < k && run.end() > cut_to) {
                // The run keeps sectors on both sides of the cut.
                lrb_put_run(t, leaf, i,
                            {run.key, static_cast<std::uint32_t>(k - run.key), run.address});
                mblk_mark_changed(leaf);
                const lrb_run tail{cut_to, static_cast<std::uint32_t>(run.end() - cut_to),
                                   log_addr_advance(owner, run.address, cut_to - run.key)};
                std::uint8_t entries[2 * 9];
                std::uint32_t count = 0;
                if (write) encode(t, entries + t->leaf.entry_size * count++, fresh);
                encode(t, entries + t->leaf.entry_size * count++, tail);
                rc = lrbtree_insert_entries(t, &c, 0, i + 1, count, entries);
                if (write && rc == 0) {
                    placed = true;
                    delta += static_cast<std::int64_t>(n);
                }
                // Past the range's end the update is done; a run cut for
                // its age goes on past the part it keeps. Either way this
                // is the first run looked at, so the leaf lost nothing and
                // kept its first key: only the insertion changed it.
                if (cut_to == end) {
                    finished = true;
                } else {
                    reseek = true;
                    pos = cut_to;
                }
                break;
            }
            if (run.key < k) {
                lrb_put_run(t, leaf, i,
                            {run.key, static_cast<std::uint32_t>(k - run.key), run.address});
                mblk_mark_changed(leaf);
                ++i;
            } else if (run.end() > cut_to) {
                lrb_put_run(t, leaf, i,
                            {cut_to, static_cast<std::uint32_t>(run.end() - cut_to),
                             log_addr_advance(owner, run.address, cut_to - run.key)});
                mblk_mark_changed(leaf);
                if (cut_to == end) break;
                ++i;  // newer than the bound from here on: kept
            } else if (write && !placed && end <= ceiling) {
                lrb_put_run(t, leaf, i, fresh);  // the new run takes the freed slot
                mblk_mark_changed(leaf);
                placed = true;
                delta += static_cast<std::int64_t>(n);
                ++i;
            } else {
                lrb_close(t, leaf, i, 1);
                ++closed;
            }
        }
        if (rc != 0 || finished) break;
        if (reseek) continue;
        if (lrb_count(leaf) == 0) {
            lrbtree_remove_node(t, &c, 0);
            rc = lrbtree_rebalance(t, pos);
        } else {
            if (lrb_first_key(t, leaf) != first_before) lrbtree_rewrite_separators(t, &c, 0);
            if (closed > 0 || lrb_count(leaf) < t->leaf.min_fill) rc = lrbtree_rebalance(t, pos);
        }
        if (rc != 0) break;
        pos = ceiling;
    }
    if (rc == 0 && write && !placed) {
        lrbtree_cursor c;
        rc = lrbtree_ensure_root(t);
        if (rc == 0) rc = lrbtree_seek(t, &c, k);
        if (rc == 0) {
            const std::uint32_t slot = lrbtree_leaf_search(t, c.level[0], k);
            std::uint8_t entry[9];
            encode(t, entry, fresh);
            rc = lrbtree_insert_entries(t, &c, 0, slot, 1, entry);
            if (rc == 0) delta += static_cast<std::int64_t>(n);
        }
    }
    record->delta += delta;
    lrb_header_add(t, LRBH_MAPPED_SECTORS, delta);
    if (rc != 0 && t->error == 0 && rc == -ENOMEM) t->error = rc;
    return rc;
}

int lrbtree_update_ranges(lrbtree* map, lrbtree_range* records, std::uint32_t count) {
    map->mutex.acquire();
    const int rc = lrbtree_update_ranges_locked(map, records, count);
    map->mutex.release();
    return rc;
}

int lrbtree_update_ranges_locked(lrbtree* map, lrbtree_range* records, std::uint32_t count) {
    int rc = 0;
    for (std::uint32_t r = 0; r < count && rc == 0; ++r) {
        lrbtree_range* record = &records[r];
        record->delta = 0;
        if (record->length == 0) continue;
        std::uint64_t b = record->start;
        const std::uint64_t c = record->start + record->length;
        const bool write = record->address != 0;
        std::uint64_t address = record->address;
        while (b < c) {
            std::uint64_t base, limit;
            if (b < map->user_length) {
                base = b >> map->su << map->su;
                limit = std::min(base + map->user_shard_size, map->user_length);
            } else if (b >= LRB_HIDDEN_BASE && c > b) {
                base = LRB_HIDDEN_BASE + ((b - LRB_HIDDEN_BASE) >> map->sh << map->sh);
                limit = base + map->hidden_shard_size;
            } else {
                kqvo_print("%s: Unable to update metadata for sectors %llu - %llu\n",
                           KQVO_PRINT_ERROR, lrbtree_name(map), static_cast<unsigned long long>(b),
                           static_cast<unsigned long long>(c));
                rc = -EINVAL;
                break;
            }
            std::uint64_t piece_end = std::min(limit, c);
            if (write && piece_end - b > LRB_MAX_RUN) piece_end = b + LRB_MAX_RUN;
            const std::uint32_t shard = lrbtree_shard_of(map, b);
            qvo::kernel::rw_lock& lock = map->shard_locks[shard & map->lock_mask];
            lock.acquire_exclusive();
            lrbtree_shard tree;
            lrbtree_shard_get(map, shard, &tree);
            rc = lrbtree_update_range(&tree, record, b - base, piece_end - b, address);
            lrbtree_shard_put(map, &tree);
            lock.release_exclusive();
            if (rc != 0) break;
            if (write) address = log_addr_advance(map->owner, address, piece_end - b);
            b = piece_end;
        }
    }
    return rc;
}

}  // namespace qvo::driver

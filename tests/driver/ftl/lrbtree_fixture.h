// A forward map over a test block table and a simple log (every erase block
// holds `packets_per_eb` packets, block e follows block e - 1, sequence
// number e * 64), with verbs to write, trim and read it back sector by
// sector, and a per-sector model to check it against.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

#include "driver/ftl/lrbtree.h"
#include "driver/ftl/lrbtree_balance.h"
#include "driver/ftl/lrbtree_node.h"
#include "driver/ftl/lrbtree_ops.h"
#include "driver/ftl/mblk_fixture.h"

namespace qvo::driver::test {

struct linear_log {
    static constexpr std::uint32_t packets_per_eb = 1000;
    static constexpr std::uint32_t eb_count = 60000;
    static std::uint32_t usable(void*, std::uint32_t) { return packets_per_eb; }
    static std::uint32_t successor(void*, std::uint32_t eb) {
        return eb + 1 < eb_count ? eb + 1 : 0xFFFF;
    }
    static std::uint64_t sequence(void*, std::uint32_t eb) {
        return static_cast<std::uint64_t>(eb) * 64;
    }
    static lrbtree_log ops() {
        lrbtree_log log;
        log.packets_per_eb = packets_per_eb;
        log.eb_count = eb_count;
        log.usable = usable;
        log.successor = successor;
        log.sequence = sequence;
        return log;
    }
    // Compact address of packet `index` of erase block `eb`.
    static std::uint64_t address(std::uint64_t eb, std::uint64_t index) {
        return 16 + eb * (packets_per_eb + 1) + index;
    }
    // Position `n` packets along the log from its start.
    static std::uint64_t at(std::uint64_t n) {
        return address(n / packets_per_eb, n % packets_per_eb);
    }
    static std::uint64_t age(std::uint64_t n) {
        return (n / packets_per_eb) * 64 << 24 | (n % packets_per_eb);
    }
};

// A map named zdv0 over `table` and the linear log.
inline int linear_map_create(lrbtree** map, mblk_table* table, std::uint64_t capacity) {
    lrbtree_owner owner;
    owner.name = "zdv0";
    owner.blocks = table;
    owner.log = linear_log::ops();
    return lrbtree_create(map, owner, capacity, capacity);
}

// {start, length, address} of every mapped run of [0, capacity); none for
// an empty map.
using mapped_run = std::array<std::uint64_t, 3>;
inline std::vector<mapped_run> map_runs(lrbtree* map, std::uint64_t capacity) {
    std::vector<mapped_run> out;
    lrbtree_visitor v;
    v.on_data_range = [](lrbtree_extent* r, void* u, std::uint64_t a, lrbtree_run_view*) {
        static_cast<std::vector<mapped_run>*>(u)->push_back({r->start, r->length, a});
        return 0;
    };
    lrbtree_extent range{0, capacity};
    const int rc = lrbtree_walk_range(map, &range, &v, &out, 0, 0, capacity);
    EXPECT_TRUE(rc == 0 || rc == -ENOENT) << rc;
    return out;
}

class lrbtree_device : public mblk_device {
protected:
    void make_map(std::uint64_t capacity) {
        ASSERT_EQ(linear_map_create(&map, table, capacity), 0);
        ASSERT_EQ(lrbtree_format(map), 0);
        lrbtree_set_invalidate(map, record_invalidation, this);
    }
    void TearDown() override {
        lrbtree_destroy(&map);
        mblk_device::TearDown();
    }

    static int record_invalidation(void* context, std::uint64_t lba, std::uint64_t length,
                                   std::uint64_t address, lrbtree_range*) {
        auto* self = static_cast<lrbtree_device*>(context);
        self->invalidated.push_back({lba, length, address});
        return self->invalidate_result;
    }

    // Writes [lba, lba + n) at log position `pos` (sector i at pos + i).
    int write(std::uint64_t lba, std::uint64_t n, std::uint64_t pos,
              std::int64_t* delta = nullptr) {
        lrbtree_range r{lba, n, linear_log::at(pos), 0, 0};
        const int rc = lrbtree_update_ranges(map, &r, 1);
        if (delta) *delta = r.delta;
        return rc;
    }
    int trim(std::uint64_t lba, std::uint64_t n, std::uint64_t bound = LRB_REMOVE_ALL,
             std::int64_t* delta = nullptr) {
        lrbtree_range r{lba, n, 0, bound, 0};
        const int rc = lrbtree_update_ranges(map, &r, 1);
        if (delta) *delta = r.delta;
        return rc;
    }

    struct piece {
        std::uint64_t start, length, address;  // address 0: a gap
        bool operator==(const piece&) const = default;
    };
    std::vector<piece> walk(std::uint64_t start, std::uint64_t end, std::uint32_t flags = 0) {
        std::vector<piece> out;
        lrbtree_visitor v;
        v.on_data_range = [](lrbtree_extent* r, void* u, std::uint64_t a, lrbtree_run_view*) {
            static_cast<std::vector<piece>*>(u)->push_back({r->start, r->length, a});
            return 0;
        };
        v.on_empty_range = [](lrbtree_extent* r, void* u) {
            static_cast<std::vector<piece>*>(u)->push_back({r->start, r->length, 0});
            return 0;
        };
        lrbtree_extent range{start, end - start};
        last_walk_rc = lrbtree_walk_range(map, &range, &v, &out, flags, start, end);
        return out;
    }
    // Sector -> compact address over [start, end) as the map reports it.
    std::map<std::uint64_t, std::uint64_t> sectors(std::uint64_t start, std::uint64_t end) {
        std::map<std::uint64_t, std::uint64_t> out;
        for (const piece& p : walk(start, end)) {
            EXPECT_GT(p.length, 0u);
            if (p.address == 0) continue;
            for (std::uint64_t i = 0; i < p.length; ++i)
                out[p.start + i] = log_addr_advance(map->owner, p.address, i);
        }
        return out;
    }
    // Every run of every leaf of a shard, in order (checks ordering on the way).
    std::vector<lrb_run> runs_of_shard(std::uint32_t shard) {
        std::vector<lrb_run> out;
        lrbtree_shard t;
        lrbtree_shard_get(map, shard, &t);
        lrbtree_cursor c;
        if (lrbtree_seek(&t, &c, 0) != 0) return out;
        for (;;) {
            mblk* leaf = c.level[0].block;
            for (std::uint32_t i = 0; i < lrb_count(leaf); ++i)
                out.push_back(lrb_get_run(&t, leaf, i));
            if (lrbtree_cursor_next(&t, &c, 0) != 0) break;
        }
        return out;
    }

    struct tree_totals {
        std::uint64_t leaves = 0, indexes = 0, leaf_entries = 0, index_entries = 0;
    };
    // Checks one node and everything under it: level, counts, key order, runs
    // inside [floor, ceiling), separators equal to the children's first keys.
    void check_node(lrbtree_shard* t, mblk* node, std::uint32_t level, std::uint64_t floor,
                    std::uint64_t ceiling, tree_totals* totals) {
        ASSERT_EQ(lrb_level(node), level);
        const std::uint32_t count = lrb_count(node);
        if (level == 0) {
            ++totals->leaves;
            totals->leaf_entries += count;
            ASSERT_LE(count, t->leaf.capacity);
            std::uint64_t last_end = floor;
            for (std::uint32_t i = 0; i < count; ++i) {
                const lrb_run r = lrb_get_run(t, node, i);
                ASSERT_GE(r.key, last_end) << "runs overlap or leave the node's range";
                last_end = r.end();
            }
            ASSERT_LE(last_end, ceiling);
            return;
        }
        ++totals->indexes;
        totals->index_entries += count;
        ASSERT_LE(count, t->index.capacity);
        for (std::uint32_t i = 0; i < count; ++i) {
            const lrb_index_entry e = lrb_get_index(t, node, i);
            mblk* child = lrb_child(t, node, i);
            const std::uint64_t lo = i == 0 ? floor : e.key;
            const std::uint64_t hi = i + 1 < count ? lrb_get_index(t, node, i + 1).key : ceiling;
            ASSERT_LT(lo, hi) << "separators out of order";
            ASSERT_GT(lrb_count(child), 0u) << "an empty node below the root";
            ASSERT_EQ(e.key, lrb_first_key(t, child))
                << "separator differs from the child's first key";
            check_node(t, child, level - 1, lo, hi, totals);
        }
    }
    // Checks every shard and the header's node and entry counters.
    void check_map() {
        tree_totals totals;
        for (std::uint32_t s = 0; s < map->total_shards; ++s) {
            if (!map->roots[s]) continue;
            lrbtree_shard t;
            lrbtree_shard_get(map, s, &t);
            ASSERT_TRUE(lrb_is_root(t.root));
            check_node(&t, t.root, static_cast<std::uint32_t>(t.root_level), 0, t.key_space,
                       &totals);
        }
        EXPECT_EQ(lrbtree_header_get(map, LRBH_LEAF_NODES),
                  static_cast<std::int64_t>(totals.leaves));
        EXPECT_EQ(lrbtree_header_get(map, LRBH_INDEX_NODES),
                  static_cast<std::int64_t>(totals.indexes));
        EXPECT_EQ(lrbtree_header_get(map, LRBH_LEAF_ENTRIES),
                  static_cast<std::int64_t>(totals.leaf_entries));
        EXPECT_EQ(lrbtree_header_get(map, LRBH_INDEX_ENTRIES),
                  static_cast<std::int64_t>(totals.index_entries));
    }

    struct invalidation {
        std::uint64_t lba, length, address;
        bool operator==(const invalidation&) const = default;
    };
    std::vector<invalidation> invalidated;
    int invalidate_result = 0;
    int last_walk_rc = 0;
    lrbtree* map = nullptr;
};

}  // namespace qvo::driver::test

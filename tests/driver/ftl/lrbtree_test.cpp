// The forward map: shard geometry, the leaf entry format, address advance,
// the update cases (splits, trims, slot reuse, conditional removal, range
// errors), walks (gaps, merging, the try lock), and a property test against
// a per-sector std::map over random writes, trims, conditional trims and
// walks.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "driver/ftl/lrbtree_fixture.h"

namespace qvo::driver::test {
namespace {

using lrbtree_test = lrbtree_device;

struct geometry_case {
    std::uint64_t capacity;
    std::uint32_t su, sh, user_shards, key_width;
};

TEST_F(lrbtree_test, shard_geometry_follows_the_capacity) {
    const geometry_case cases[] = {
        {(1ull << 17) - 1, 17, 24, 1, 24},
        {1ull << 32, 17, 24, 32768, 24},
        {1ull << 36, 20, 24, 65536, 24},
        {1ull << 40, 24, 24, 65536, 24},
        {(1ull << 40) + 1, 32, 32, 257, 32},
        {1ull << 48, 32, 32, 65536, 32},
        {1000, 17, 24, 1, 24},
    };
    for (const geometry_case& g : cases) {
        lrbtree* m = nullptr;
        lrbtree_owner map_owner;
        map_owner.blocks = table;
        ASSERT_EQ(lrbtree_create(&m, map_owner, g.capacity, g.capacity), 0);
        EXPECT_EQ(m->su, g.su) << g.capacity;
        EXPECT_EQ(m->sh, g.sh) << g.capacity;
        EXPECT_EQ(m->user_shards, g.user_shards) << g.capacity;
        EXPECT_EQ(m->total_shards, g.user_shards + (1u << (32 - g.sh))) << g.capacity;
        EXPECT_EQ(m->shard_template.key_width, g.key_width) << g.capacity;
        EXPECT_EQ(m->shard_template.leaf.capacity, g.key_width == 24 ? 508u : 451u);
        EXPECT_EQ(m->shard_template.leaf.min_fill, g.key_width == 24 ? 339u : 301u);
        EXPECT_EQ(m->shard_template.index.capacity, 338u);
        EXPECT_EQ(m->shard_template.index.min_fill, 226u);
        // The first hidden shard follows the user shards; a unit slot LBA.
        EXPECT_EQ(lrbtree_shard_of(m, LRB_HIDDEN_BASE), g.user_shards);
        if (g.sh == 24) {
            EXPECT_EQ(lrbtree_shard_of(m, 0xFFFFFFFAF5C000), g.user_shards + 0xFA);
        }
        lrbtree_destroy(&m);
    }
}

TEST_F(lrbtree_test, leaf_entries_pack_key_length_and_address) {
    std::uint8_t e[9] = {};
    lrb_encode_run(24, e, {0x123456, 64, 0x200000010});
    const std::uint8_t want[8] = {0x56, 0x34, 0x12, 0xBF, 0x10, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(e, want, 8));
    const lrb_run back = lrb_decode_run(24, e);
    EXPECT_EQ(back.key, 0x123456u);
    EXPECT_EQ(back.length, 64u);
    EXPECT_EQ(back.address, 0x200000010u);
    lrb_encode_run(32, e, {0xFEDCBA98, 1, 0x3FFFFFFFE});
    const lrb_run wide = lrb_decode_run(32, e);
    EXPECT_EQ(wide.key, 0xFEDCBA98u);
    EXPECT_EQ(wide.length, 1u);
    EXPECT_EQ(wide.address, 0x3FFFFFFFEu);
}

TEST_F(lrbtree_test, address_advance_follows_the_log_chain) {
    make_map(1 << 20);
    const lrbtree_owner& o = map->owner;
    EXPECT_EQ(log_addr_advance(o, 5, 100), 5u) << "markers never move";
    EXPECT_EQ(log_addr_advance(o, linear_log::address(3, 10), 5), linear_log::address(3, 15));
    EXPECT_EQ(log_addr_advance(o, linear_log::address(3, 999), 1), linear_log::address(4, 0));
    EXPECT_EQ(log_addr_advance(o, linear_log::address(3, 990), 2020), linear_log::address(6, 10));
    EXPECT_EQ(log_addr_advance(o, linear_log::address(linear_log::eb_count - 1, 999), 1),
              LRB_NO_ADDRESS);
}

TEST_F(lrbtree_test, long_writes_become_runs_of_64_and_split_at_shards) {
    make_map(1 << 20);
    ASSERT_EQ(write(1000, 200, 0), 0);
    const std::vector<lrb_run> runs = runs_of_shard(0);
    ASSERT_EQ(runs.size(), 4u);
    const std::uint32_t lengths[] = {64, 64, 64, 8};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(runs[i].length, lengths[i]);
        EXPECT_EQ(runs[i].key, 1000 + 64 * i);
        EXPECT_EQ(runs[i].address, linear_log::at(64 * i));
    }
    // Shard size 2^17: a write over the boundary lands in both shards.
    ASSERT_EQ(write((1 << 17) - 10, 20, 5000), 0);
    const std::vector<lrb_run> left = runs_of_shard(0);
    const std::vector<lrb_run> right = runs_of_shard(1);
    EXPECT_EQ(left.back().key, (1u << 17) - 10);
    EXPECT_EQ(left.back().length, 10u);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].key, 0u);
    EXPECT_EQ(right[0].length, 10u);
    EXPECT_EQ(right[0].address, linear_log::at(5010));
    check_map();
}

TEST_F(lrbtree_test, trimming_inside_a_run_leaves_head_and_tail) {
    make_map(1 << 20);
    ASSERT_EQ(write(100, 50, 2000), 0);
    std::int64_t delta = 0;
    ASSERT_EQ(trim(110, 20, LRB_REMOVE_ALL, &delta), 0);
    EXPECT_EQ(delta, -20);
    const std::vector<piece> want = {
        {100, 10, linear_log::at(2000)}, {110, 20, 0}, {130, 20, linear_log::at(2030)}};
    EXPECT_EQ(walk(100, 150), want);
    EXPECT_EQ(invalidated, (std::vector<invalidation>{{110, 20, linear_log::at(2010)}}));
    EXPECT_EQ(lrbtree_header_get(map, LRBH_MAPPED_SECTORS), 30);
}

TEST_F(lrbtree_test, overwriting_one_whole_run_reuses_its_slot) {
    make_map(1 << 20);
    ASSERT_EQ(write(0, 10, 0), 0);
    ASSERT_EQ(write(10, 10, 100), 0);
    ASSERT_EQ(write(20, 10, 200), 0);
    const std::int64_t entries = lrbtree_header_get(map, LRBH_LEAF_ENTRIES);
    std::int64_t delta = 1;
    ASSERT_EQ(write(10, 10, 500, &delta), 0);
    EXPECT_EQ(delta, 0);
    EXPECT_EQ(lrbtree_header_get(map, LRBH_LEAF_ENTRIES), entries);
    const std::vector<lrb_run> runs = runs_of_shard(0);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].address, linear_log::at(500));
    EXPECT_EQ(invalidated, (std::vector<invalidation>{{10, 10, linear_log::at(100)}}));
}

TEST_F(lrbtree_test, conditional_removal_takes_only_older_runs) {
    make_map(1 << 20);
    ASSERT_EQ(write(0, 10, 100), 0);    // block 0
    ASSERT_EQ(write(10, 10, 5000), 0);  // block 5
    std::int64_t delta = 1;
    ASSERT_EQ(trim(0, 20, linear_log::age(0), &delta), 0);
    EXPECT_EQ(delta, 0) << "a bound below every run's age removes nothing";
    ASSERT_EQ(trim(0, 20, linear_log::age(3000), &delta), 0);
    EXPECT_EQ(delta, -10);
    const std::vector<piece> want = {{0, 10, 0}, {10, 10, linear_log::at(5000)}};
    EXPECT_EQ(walk(0, 20), want);
}

// A bound that falls inside a run removes only the run's older sectors: the
// ones written after the bound stay mapped, where the run starts before the
// range, where the cut leaves both ends, across an erase block's end, and
// with an older run after the cut one.
TEST_F(lrbtree_test, conditional_removal_cuts_a_run_at_the_bound) {
    make_map(1 << 20);
    ASSERT_EQ(write(100, 40, 2000), 0);
    ASSERT_EQ(write(200, 40, 3000), 0);
    ASSERT_EQ(write(300, 20, 4990), 0);  // blocks 4 and 5
    ASSERT_EQ(write(400, 10, 6005), 0);
    ASSERT_EQ(write(410, 10, 100), 0);
    const struct {
        std::uint64_t start, length, bound_position;
        std::int64_t delta;
        std::vector<piece> after;
    } cases[] = {
        {100, 40, 2010, -10, {{100, 10, 0}, {110, 30, linear_log::at(2010)}}},
        {205,
         20,
         3015,
         -10,
         {{200, 5, linear_log::at(3000)}, {205, 10, 0}, {215, 25, linear_log::at(3015)}}},
        {300, 20, 5003, -13, {{300, 13, 0}, {313, 7, linear_log::at(5003)}}},
        {402,
         16,
         6008,
         -9,
         {{400, 2, linear_log::at(6005)},
          {402, 1, 0},
          {403, 7, linear_log::at(6008)},
          {410, 8, 0},
          {418, 2, linear_log::at(108)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        std::int64_t delta = 0;
        ASSERT_EQ(trim(c.start, c.length, linear_log::age(c.bound_position), &delta), 0);
        EXPECT_EQ(delta, c.delta);
        const std::uint64_t from = c.after.front().start;
        const std::uint64_t to = c.after.back().start + c.after.back().length;
        EXPECT_EQ(walk(from, to), c.after);
    }
    EXPECT_EQ(lrbtree_header_get(map, LRBH_MAPPED_SECTORS), 120 - 42);
    check_map();
}

TEST_F(lrbtree_test, ranges_outside_both_regions_are_refused) {
    make_map(1 << 20);
    EXPECT_EQ(write(1 << 20, 8, 0), -22);
    EXPECT_TRUE(logged("zdv0: Unable to update metadata for sectors 1048576 - 1048584"));
    EXPECT_EQ(write(LRB_HIDDEN_BASE - 4, 8, 0), -22);
    lrbtree_range too_long{0, 65, linear_log::at(0), 0, 0};
    lrbtree_shard t;
    lrbtree_shard_get(map, 0, &t);
    EXPECT_EQ(lrbtree_update_range(&t, &too_long, 0, 65, too_long.address), -22);
    EXPECT_EQ(lrbtree_update_range(&t, &too_long, 0, 8, LRB_MAX_ADDRESS + 1), -22);
    // A capacity that ends inside a shard ends the user region there.
    mblk_table* other = nullptr;
    ASSERT_EQ(mblk_table_init(&other, owner, 512, false), 0);
    lrbtree* odd = nullptr;
    lrbtree_owner odd_owner;
    odd_owner.blocks = other;
    ASSERT_EQ(lrbtree_create(&odd, odd_owner, 1000, 1000), 0);
    ASSERT_EQ(lrbtree_format(odd), 0);
    lrbtree_range past{995, 10, linear_log::at(0), 0, 0};
    EXPECT_EQ(lrbtree_update_ranges(odd, &past, 1), -22);
    EXPECT_EQ(past.delta, 5) << "the part inside the capacity stays applied";
    lrbtree_destroy(&odd);
    mblk_table_destroy(&other);
    // The hidden region takes writes.
    ASSERT_EQ(write(0xFFFFFFFAF5C000, 1, 42), 0);
    EXPECT_EQ(sectors(0xFFFFFFFAF5C000, 0xFFFFFFFAF5C001).at(0xFFFFFFFAF5C000), linear_log::at(42));
}

TEST_F(lrbtree_test, a_failed_invalidation_stops_the_update_and_marks_the_map) {
    make_map(1 << 20);
    ASSERT_EQ(write(0, 10, 0), 0);
    invalidate_result = -5;
    EXPECT_EQ(trim(0, 10), -5);
    EXPECT_EQ(map->first_error, -5);
    EXPECT_TRUE(logged("invalidation failed for range 0-10"));
    EXPECT_TRUE(logged("Print Path"));
    invalidate_result = 0;
    EXPECT_EQ(write(0, 1, 7), 0);
    EXPECT_EQ(map->first_error, -5) << "the map stays marked: no metadata save";
}

TEST_F(lrbtree_test, walks_report_gaps_and_merge_runs_on_the_media) {
    make_map(1 << 20);
    // Two runs that follow each other on the media, then one in the next block.
    ASSERT_EQ(write(0, 64, 0), 0);
    ASSERT_EQ(write(64, 36, 64), 0);
    ASSERT_EQ(write(100, 10, 1000), 0);
    const std::vector<piece> merged = walk(0, 200, LRB_WALK_MERGE);
    const std::vector<piece> want = {
        {0, 100, linear_log::at(0)}, {100, 10, linear_log::at(1000)}, {110, 90, 0}};
    EXPECT_EQ(merged, want);
    EXPECT_EQ(walk(0, 200).size(), 4u);
    // A merged walk that starts inside a run reports from that sector on.
    EXPECT_EQ(walk(10, 100, LRB_WALK_MERGE), (std::vector<piece>{{10, 90, linear_log::at(10)}}));
    // A shard that never had a root is one gap.
    const std::vector<piece> untouched = walk(1 << 17, (1 << 17) + 500);
    EXPECT_EQ(untouched, (std::vector<piece>{{1 << 17, 500, 0}}));
}

TEST_F(lrbtree_test, ready_made_visitors_stop_at_the_first_match) {
    make_map(1 << 20);
    ASSERT_EQ(write(50, 10, 300), 0);
    lrbtree_found_range found{};
    lrbtree_visitor data;
    data.on_data_range = lrbtree_stop_at_data;
    lrbtree_extent range{0, 100};
    EXPECT_EQ(lrbtree_walk_range(map, &range, &data, &found, 0, 0, 100), -11);
    EXPECT_EQ(found.start, 50u);
    EXPECT_EQ(found.length, 10u);
    EXPECT_EQ(found.address, linear_log::at(300));
    std::uint64_t gap = 0;
    lrbtree_visitor hole;
    hole.on_empty_range = lrbtree_stop_at_gap_start;
    range = {50, 100};
    EXPECT_EQ(lrbtree_walk_range(map, &range, &hole, &gap, 0, 50, 150), -11);
    EXPECT_EQ(gap, 60u);
}

TEST_F(lrbtree_test, a_visitor_error_cancels_with_a_message) {
    make_map(1 << 20);
    ASSERT_EQ(write(0, 4, 0), 0);
    lrbtree_visitor v;
    v.on_data_range = [](lrbtree_extent*, void*, std::uint64_t, lrbtree_run_view*) { return -5; };
    lrbtree_extent range{0, 10};
    EXPECT_EQ(lrbtree_walk_range(map, &range, &v, nullptr, 0, 0, 10), -5);
    EXPECT_TRUE(logged("enumeration cancelled by on_data_range: -5"));
    EXPECT_TRUE(logged(" LFE   0:"));
}

TEST_F(lrbtree_test, a_visitor_can_rewrite_the_run) {
    make_map(1 << 20);
    ASSERT_EQ(write(0, 4, 0), 0);
    lrbtree_visitor v;
    v.on_data_range = [](lrbtree_extent*, void*, std::uint64_t, lrbtree_run_view* run) {
        run->address = linear_log::at(777);
        return 1;
    };
    lrbtree_extent range{0, 4};
    EXPECT_EQ(lrbtree_walk_range(map, &range, &v, nullptr, 0, 0, 4), 0);
    EXPECT_EQ(sectors(0, 4).at(3), linear_log::at(780));
}

TEST_F(lrbtree_test, a_try_locked_walk_is_refused_while_the_mutex_is_held) {
    make_map(1 << 20);
    map->mutex.acquire();
    bool called = false;
    int rc = 0;
    std::thread other([&] {
        lrbtree_visitor v;
        v.on_empty_range = [](lrbtree_extent*, void* u) {
            *static_cast<bool*>(u) = true;
            return 0;
        };
        lrbtree_extent range{0, 10};
        rc = lrbtree_walk_range(map, &range, &v, &called, LRB_WALK_LOCK | LRB_WALK_TRY, 0, 10);
    });
    other.join();
    map->mutex.release();
    EXPECT_EQ(rc, -16);
    EXPECT_FALSE(called);
}

TEST_F(lrbtree_test, emptiness_follows_writes_and_trims) {
    make_map(1 << 20);
    EXPECT_EQ(lrbtree_range_empty(map, {0, 1 << 20}), 1);
    ASSERT_EQ(write(300000, 5, 0), 0);
    EXPECT_EQ(lrbtree_shard_empty(map, 2), 0);
    EXPECT_EQ(lrbtree_range_empty(map, {0, 1 << 20}), 0);
    EXPECT_EQ(lrbtree_range_empty(map, {0, 200000}), 1);
    ASSERT_EQ(trim(300000, 5), 0);
    EXPECT_EQ(lrbtree_shard_empty(map, 2), 1) << "an emptied root counts as empty";
    ASSERT_EQ(write(300001, 2, 9), 0) << "a shard emptied by trims takes writes again";
    EXPECT_EQ(sectors(300000, 300005).size(), 2u);
    check_map();
}

// Random writes, trims, conditional trims and walks against a per-sector
// model. Small runs in a narrow space make many leaves, so splits, sibling
// redistribution, merges and root changes all happen.
TEST_F(lrbtree_test, walks_run_alongside_updates) {
    make_map(1 << 19);
    for (std::uint64_t i = 0; i < 3000; ++i)
        ASSERT_EQ(write(i * 3, 2, i * 5), 0);  // shard 0, fixed
    const std::vector<piece> still = walk(0, 9000);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    auto reader = [&](std::uint64_t start, std::uint64_t end, std::uint32_t flags,
                      const std::vector<piece>* want) {
        do {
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
            if (lrbtree_walk_range(map, &range, &v, &out, flags, start, end) != 0) ++wrong;
            std::uint64_t at = start;
            for (const piece& p : out) {
                if (p.start != at) ++wrong;
                at += p.length;
            }
            if (at != end || (want && out != *want)) ++wrong;
        } while (!done);
    };
    // Unlocked walks of a shard nobody writes; a mutex-holding walk of the shard being written.
    std::thread a(reader, 0, 9000, 0u, &still);
    std::thread b(reader, 1 << 17, 2 << 17, LRB_WALK_LOCK | LRB_WALK_MERGE, nullptr);
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t lba = (1 << 17) + rng() % 50000;
        if (rng() % 4 == 0)
            ASSERT_EQ(trim(lba, 1 + rng() % 500), 0);
        else
            ASSERT_EQ(write(lba, 1 + rng() % 64, 100000 + i * 70), 0);
    }
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    check_map();
}

struct property_case {
    std::uint64_t capacity;
    std::uint64_t seed;
};

class lrbtree_property : public lrbtree_device,
                         public ::testing::WithParamInterface<property_case> {};

TEST_P(lrbtree_property, random_updates_match_a_std_map) {
    // 2^19: four shards of 2^17 with 24-bit keys; past 2^40: shards of 2^32 with 32-bit keys.
    make_map(GetParam().capacity);
    std::map<std::uint64_t, std::uint64_t> model;  // sector -> log position
    std::mt19937_64 rng(GetParam().seed);
    std::uint64_t log_pos = 0;
    const std::uint64_t space = 1 << 19;
    auto hot = [&]() -> std::uint64_t {
        // Mostly a hot window over a shard boundary, sometimes anywhere.
        return rng() % 4 ? (1 << 17) - 30000 + rng() % 60000 : rng() % space;
    };
    for (int step = 0; step < 30000; ++step) {
        const unsigned op = rng() % 100;
        if (op < 70) {
            const std::uint64_t lba = hot();
            // One draw per statement: the sequence is the same whatever the compiler.
            const std::uint64_t draw = rng();
            const std::uint64_t longest = rng() % 8 ? 8 : 150;
            const std::uint64_t n = std::min<std::uint64_t>(1 + draw % longest, space - lba);
            // Not every write is contiguous on the log.
            if (rng() % 5 == 0) log_pos += rng() % 2000;
            ASSERT_EQ(write(lba, n, log_pos), 0) << "step " << step;
            for (std::uint64_t i = 0; i < n; ++i) model[lba + i] = log_pos + i;
            log_pos += n;
        } else if (op < 85) {
            const std::uint64_t lba = hot();
            const std::uint64_t n = std::min<std::uint64_t>(1 + rng() % 3000, space - lba);
            std::int64_t delta = 0;
            ASSERT_EQ(trim(lba, n, LRB_REMOVE_ALL, &delta), 0) << "step " << step;
            std::int64_t removed = 0;
            for (auto it = model.lower_bound(lba); it != model.end() && it->first < lba + n;) {
                it = model.erase(it);
                ++removed;
            }
            ASSERT_EQ(delta, -removed) << "step " << step;
        } else if (op < 92) {
            const std::uint64_t lba = hot();
            const std::uint64_t n = std::min<std::uint64_t>(1 + rng() % 3000, space - lba);
            const std::uint64_t horizon = log_pos > 0 ? rng() % log_pos : 0;
            ASSERT_EQ(trim(lba, n, linear_log::age(horizon)), 0) << "step " << step;
            for (auto it = model.lower_bound(lba); it != model.end() && it->first < lba + n;) {
                if (linear_log::age(it->second) < linear_log::age(horizon))
                    it = model.erase(it);
                else
                    ++it;
            }
        } else {
            const std::uint64_t lba = hot();
            const std::uint64_t n = std::min<std::uint64_t>(1 + rng() % 5000, space - lba);
            std::map<std::uint64_t, std::uint64_t> want;
            for (auto it = model.lower_bound(lba); it != model.end() && it->first < lba + n; ++it)
                want[it->first] = linear_log::at(it->second);
            ASSERT_EQ(sectors(lba, lba + n), want) << "step " << step;
            // Pieces tile the range exactly.
            std::uint64_t at = lba;
            for (const piece& p : walk(lba, lba + n, rng() % 2 ? LRB_WALK_MERGE : 0)) {
                ASSERT_EQ(p.start, at);
                at += p.length;
            }
            ASSERT_EQ(at, lba + n);
        }
        if (step % 3000 == 0) check_map();
        if (HasFatalFailure()) return;
    }
    check_map();
    std::map<std::uint64_t, std::uint64_t> want;
    for (const auto& [lba, pos] : model) want[lba] = linear_log::at(pos);
    EXPECT_EQ(sectors(0, space), want);
    EXPECT_EQ(lrbtree_header_get(map, LRBH_MAPPED_SECTORS),
              static_cast<std::int64_t>(model.size()));
    EXPECT_GT(lrbtree_header_get(map, LRBH_LEAVES_FREED), 0) << "the run exercised merges";
}

INSTANTIATE_TEST_SUITE_P(key_widths, lrbtree_property,
                         ::testing::Values(property_case{1ull << 19, 1234},
                                           property_case{(1ull << 40) + 1, 1234},
                                           property_case{1ull << 19, 99},
                                           property_case{1ull << 19, 7}));

}  // namespace
}  // namespace qvo::driver::test

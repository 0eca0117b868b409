// Shape of the shard trees: insertion into full leaves (redistribution
// before a split, one new leaf for a full group), root growth and shrink,
// compaction that keeps every mapping in full leaves, and the bulk loader.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "driver/ftl/lrbtree_build.h"
#include "driver/ftl/lrbtree_fixture.h"

namespace qvo::driver::test {
namespace {

class lrbtree_shape_test : public lrbtree_device {
protected:
    void SetUp() override {
        lrbtree_device::SetUp();
        make_map(1ull << 36);  // shards of 2^20 sectors
    }
    // Shard 0 made of leaves holding the given numbers of single-sector runs;
    // run j of leaf i sits at key (i * 600 + j) * 2.
    void build(const std::vector<std::uint32_t>& counts) {
        lrbtree_shard t;
        lrbtree_shard_get(map, 0, &t);
        lrbtree_builder b;
        lrbtree_builder_init(&b, t.leaf.capacity, t.index.capacity);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            mblk* leaf = lrbtree_node_alloc(&t, 0);
            ASSERT_NE(leaf, nullptr);
            lrb_open(&t, leaf, 0, counts[i]);
            for (std::uint32_t j = 0; j < counts[i]; ++j) {
                const std::uint64_t key = key_of(i, j);
                lrb_put_run(&t, leaf, j, {key, 1, linear_log::at(key)});
                model[key] = linear_log::at(key);
            }
            lrb_header_add(&t, LRBH_MAPPED_SECTORS, counts[i]);
            ASSERT_EQ(lrbtree_build_append(&t, &b, leaf, 0), 0);
        }
        ASSERT_EQ(lrbtree_build_finish(&t, &b), 0);
        lrbtree_shard_put(map, &t);
        check_map();
    }
    static std::uint64_t key_of(std::size_t leaf, std::uint32_t j) { return (leaf * 600 + j) * 2; }
    std::vector<std::uint32_t> leaf_counts() {
        std::vector<std::uint32_t> out;
        lrbtree_shard t;
        lrbtree_shard_get(map, 0, &t);
        lrbtree_cursor c;
        if (lrbtree_seek(&t, &c, 0) != 0) return out;
        do out.push_back(lrb_count(c.level[0].block));
        while (lrbtree_cursor_next(&t, &c, 0) == 0);
        return out;
    }
    void expect_model() {
        EXPECT_EQ(sectors(0, shard_size), model);
        check_map();
    }
    std::map<std::uint64_t, std::uint64_t> model;
    static constexpr std::uint64_t shard_size = 1 << 20;
};

TEST_F(lrbtree_shape_test, a_full_leaf_shares_with_its_siblings_before_splitting) {
    build({300, 508, 300});
    const std::int64_t leaves = lrbtree_header_get(map, LRBH_LEAVES_ALLOCATED);
    ASSERT_EQ(write(key_of(1, 10) + 1, 1, 90000),
              0);  // into the gap after run 10 of the middle leaf
    model[key_of(1, 10) + 1] = linear_log::at(90000);
    EXPECT_EQ(lrbtree_header_get(map, LRBH_LEAVES_ALLOCATED), leaves) << "no new leaf";
    EXPECT_EQ(leaf_counts(), (std::vector<std::uint32_t>{370, 370, 369}));
    expect_model();
}

TEST_F(lrbtree_shape_test, a_full_group_gains_exactly_one_leaf) {
    build({508, 508, 508});
    const std::int64_t leaves = lrbtree_header_get(map, LRBH_LEAVES_ALLOCATED);
    ASSERT_EQ(write(key_of(1, 100) + 1, 1, 90000), 0);
    model[key_of(1, 100) + 1] = linear_log::at(90000);
    EXPECT_EQ(lrbtree_header_get(map, LRBH_LEAVES_ALLOCATED), leaves + 1);
    const std::vector<std::uint32_t> counts = leaf_counts();
    ASSERT_EQ(counts.size(), 4u);
    const auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_LE(*hi - *lo, 1u);
    expect_model();
}

TEST_F(lrbtree_shape_test, the_root_grows_when_its_level_fills_and_shrinks_back) {
    // One level-1 root over 338 full leaves: the next split must grow the root.
    build(std::vector<std::uint32_t>(338, 508));
    lrbtree_shard t;
    lrbtree_shard_get(map, 0, &t);
    ASSERT_EQ(t.root_level, 1);
    ASSERT_EQ(write(key_of(5, 3) + 1, 1, 90000), 0);
    model[key_of(5, 3) + 1] = linear_log::at(90000);
    lrbtree_shard_get(map, 0, &t);
    EXPECT_EQ(t.root_level, 2);
    EXPECT_EQ(lrb_count(t.root), 2u) << "the new root holds the two halves";
    expect_model();
    // Trimming almost everything brings the tree back to one index level.
    ASSERT_EQ(trim(0, key_of(337, 0)), 0);
    for (auto it = model.begin(); it != model.end();)
        it = it->first < key_of(337, 0) ? model.erase(it) : std::next(it);
    lrbtree_shard_get(map, 0, &t);
    EXPECT_EQ(t.root_level, 1);
    expect_model();
}

TEST_F(lrbtree_shape_test, trimming_a_whole_shard_leaves_an_empty_root) {
    build({200, 200});
    ASSERT_EQ(trim(0, shard_size), 0);
    lrbtree_shard t;
    lrbtree_shard_get(map, 0, &t);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(lrb_count(t.root), 0u);
    EXPECT_EQ(lrbtree_shard_empty(map, 0), 1);
    EXPECT_EQ(lrbtree_header_get(map, LRBH_LEAF_NODES), 0);
    EXPECT_EQ(walk(0, 5000), (std::vector<piece>{{0, 5000, 0}}))
        << "reads of an emptied shard see one gap";
    EXPECT_EQ(lrbtree_compact_all(map), 0);
    EXPECT_FALSE(logged("Compacting tree")) << "an empty shard is skipped";
}

TEST_F(lrbtree_shape_test, compaction_packs_leaves_full_and_frees_the_rest) {
    build({200, 200, 200});
    const std::int64_t freed = lrbtree_header_get(map, LRBH_LEAVES_FREED);
    ASSERT_EQ(lrbtree_compact_all(map), 0);
    EXPECT_TRUE(logged(
        "zdv0: Compacting tree to 100% full blocks (508 leaf and 338 index entries per block)"));
    EXPECT_EQ(leaf_counts(), (std::vector<std::uint32_t>{508, 92}));
    EXPECT_EQ(lrbtree_header_get(map, LRBH_LEAVES_FREED), freed + 1);
    expect_model();
}

TEST_F(lrbtree_shape_test, compaction_of_a_deep_random_tree_keeps_every_mapping) {
    std::mt19937_64 rng(99);
    std::uint64_t pos = 0;
    // Random small writes and trims over two shards build trees with
    // part-filled leaves.
    for (int i = 0; i < 60000; ++i) {
        const std::uint64_t lba = rng() % (2 * shard_size);
        if (rng() % 10 == 0) {
            const std::uint64_t n = 1 + rng() % 40;
            ASSERT_EQ(trim(lba, n), 0);
            for (auto it = model.lower_bound(lba); it != model.end() && it->first < lba + n;)
                it = model.erase(it);
            continue;
        }
        pos += 1 + rng() % 3;  // never contiguous: one run per write
        ASSERT_EQ(write(lba, 1, pos), 0);
        model[lba] = linear_log::at(pos);
    }
    ASSERT_EQ(sectors(0, 2 * shard_size), model);
    const std::int64_t before = lrbtree_header_get(map, LRBH_LEAF_NODES);
    const std::int64_t entries = lrbtree_header_get(map, LRBH_LEAF_ENTRIES);
    ASSERT_EQ(lrbtree_compact_all(map), 0);
    EXPECT_EQ(sectors(0, 2 * shard_size), model);
    check_map();
    const std::int64_t per_leaf = 508;
    // Each of the two shards ends with at most one part-filled leaf.
    EXPECT_LE(lrbtree_header_get(map, LRBH_LEAF_NODES), (entries + per_leaf - 1) / per_leaf + 1);
    EXPECT_LT(lrbtree_header_get(map, LRBH_LEAF_NODES), before);
    // The compacted map still takes updates.
    ASSERT_EQ(write(12345, 30, 1 << 20), 0);
    check_map();
}

TEST_F(lrbtree_shape_test, bulk_load_builds_a_tree_from_sorted_runs) {
    lrbtree_shard t;
    lrbtree_shard_get(map, 1, &t);
    lrbtree_builder b;
    lrbtree_builder_init(&b, t.leaf.capacity * 85 / 100, t.index.capacity * 85 / 100);
    std::map<std::uint64_t, std::uint64_t> want;
    for (std::uint64_t k = 0; k < 100000; k += 3) {
        ASSERT_EQ(lrbtree_bulk_add(&t, &b, k, 2, linear_log::at(k)), 0);
        want[shard_size + k] = linear_log::at(k);
        want[shard_size + k + 1] = linear_log::at(k + 1);
    }
    EXPECT_EQ(lrbtree_bulk_add(&t, &b, 5, 1, 100), -22) << "out of order";
    ASSERT_EQ(lrbtree_build_finish(&t, &b), 0);
    lrbtree_shard_put(map, &t);
    EXPECT_EQ(sectors(shard_size, 2 * shard_size), want);
    check_map();
    EXPECT_EQ(lrbtree_header_get(map, LRBH_MAPPED_SECTORS), static_cast<std::int64_t>(want.size()));
}

}  // namespace
}  // namespace qvo::driver::test

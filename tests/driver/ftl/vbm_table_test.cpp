// The sparse bit table: range set and clear across word and leaf edges,
// searches for set bits and runs, and leaves as metadata blocks (population,
// adoption of loaded blocks, release, and unpopulated leaves).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "driver/ftl/mblk_fixture.h"
#include "driver/ftl/vbm_table.h"

namespace qvo::driver::test {
namespace {

class vbm_table_test : public mblk_device {
protected:
    void SetUp() override {
        mblk_device::SetUp();
        ASSERT_EQ(vbm_table_create(&bits, 8 * VBM_LEAF_BITS, table), 0);
        ASSERT_EQ(vbm_leaves_populate(bits, 0, 8 * VBM_LEAF_WORDS - 1), 0);
    }
    void TearDown() override {
        vbm_table_destroy(&bits);
        mblk_device::TearDown();
    }
    std::uint32_t word(std::uint64_t w) {
        return vbm_leaf(bits, w / VBM_LEAF_WORDS)[w % VBM_LEAF_WORDS];
    }
    vbm_table* bits = nullptr;
};

TEST_F(vbm_table_test, set_range_crosses_words_and_leaves) {
    ASSERT_EQ(vbm_set_range(bits, 31, 2), 0);
    EXPECT_EQ(word(0), 0x80000000u);
    EXPECT_EQ(word(1), 0x1u);
    ASSERT_EQ(vbm_set_range(bits, 32760, 16), 0);
    EXPECT_EQ(word(1023), 0xFF000000u);
    EXPECT_EQ(word(1024), 0xFFu);
    ASSERT_EQ(vbm_clear_range(bits, 32762, 12), 0);
    EXPECT_EQ(word(1023), 0x03000000u);
    EXPECT_EQ(word(1024), 0xC0u);
}

TEST_F(vbm_table_test, ranges_match_a_plain_bit_vector) {
    const std::uint64_t n = 8 * VBM_LEAF_BITS;
    std::vector<bool> model(n);
    std::mt19937_64 rng(7);
    for (int round = 0; round < 600; ++round) {
        const std::uint64_t first = rng() % n;
        const std::uint32_t count =
            static_cast<std::uint32_t>(rng() % std::min<std::uint64_t>(n - first, 70000));
        const bool set = rng() % 2;
        if (set)
            ASSERT_EQ(vbm_set_range(bits, first, count), 0);
        else
            ASSERT_EQ(vbm_clear_range(bits, first, count), 0);
        for (std::uint64_t b = first; b < first + count; ++b) model[b] = set;

        const std::uint64_t q = rng() % n;
        const std::uint64_t qn = rng() % (n - q + 1);
        std::uint64_t want_find = qn;
        for (std::uint64_t b = q; b < q + qn; ++b)
            if (model[b]) {
                want_find = b - q;
                break;
            }
        std::uint64_t want_run = 0;
        while (want_run < qn && model[q + want_run]) ++want_run;
        ASSERT_EQ(vbm_find_set(bits, q, qn), want_find) << "round " << round;
        ASSERT_EQ(vbm_set_run_length(bits, q, qn), want_run) << "round " << round;
    }
}

TEST_F(vbm_table_test, search_edge_cases) {
    EXPECT_EQ(vbm_find_set(bits, 100, 0), 0u);
    EXPECT_EQ(vbm_find_set(bits, 100, 5000), 5000u);
    ASSERT_EQ(vbm_set_range(bits, 32000, 2000), 0);
    EXPECT_EQ(vbm_set_run_length(bits, 32000, 2000), 2000u);
    EXPECT_EQ(vbm_set_run_length(bits, 32000, 1500), 1500u);
    EXPECT_EQ(vbm_set_run_length(bits, 31999, 100), 0u);
    EXPECT_EQ(vbm_find_set(bits, 0, 40000), 32000u);
    EXPECT_EQ(vbm_find_set(bits, 34000, 1000), 1000u);
}

TEST_F(vbm_table_test, unpopulated_leaves_read_clear_and_populate_on_set) {
    ASSERT_EQ(vbm_leaves_release(bits, 2 * VBM_LEAF_WORDS, 3 * VBM_LEAF_WORDS - 1), 0);
    EXPECT_EQ(vbm_leaf(bits, 2), nullptr);
    EXPECT_EQ(vbm_leaf_count(bits), 7u);
    const std::uint64_t leaf2 = 2 * VBM_LEAF_BITS;
    EXPECT_EQ(vbm_clear_range(bits, leaf2 + 5, 100), 0);
    EXPECT_EQ(vbm_find_set(bits, leaf2, VBM_LEAF_BITS), VBM_LEAF_BITS);
    ASSERT_EQ(vbm_set_range(bits, leaf2 - 10, 20), 0);
    EXPECT_EQ(vbm_set_run_length(bits, leaf2 - 10, 30), 20u);
    EXPECT_NE(vbm_leaf(bits, 2), nullptr);
    EXPECT_EQ(vbm_leaf_count(bits), 8u);
}

TEST_F(vbm_table_test, a_set_that_cannot_populate_its_leaf_reports_minus_12) {
    ASSERT_EQ(vbm_leaves_release(bits, 0, VBM_LEAF_WORDS - 1), 0);
    max_md_blocks_per_device = static_cast<std::int32_t>(table->count);
    EXPECT_EQ(vbm_set_range(bits, 10, 1), -12);
    EXPECT_EQ(fail_reason, MBLK_FAIL_OUT_OF_MEMORY);
    EXPECT_FALSE(vbm_test(bits, 10));
}

TEST_F(vbm_table_test, populate_adopts_a_loaded_block_and_release_frees_it) {
    vbm_table* loaded = nullptr;
    ASSERT_EQ(vbm_table_create(&loaded, 4 * VBM_LEAF_BITS, table, 0xFFFFFFFEF80000), 0);
    // A block the metadata scan read back before the table existed.
    mblk* block = nullptr;
    ASSERT_EQ(mblk_lookup(&block, table, 0xFFFFFFFEF80001, mblk_create), 0);
    ASSERT_EQ(mblk_lookup(&block, table, 0xFFFFFFFEF80001, mblk_find), 0);
    block->data[0] = 0x0F;
    mblk_put(block);
    ASSERT_EQ(vbm_leaves_populate(loaded, 0, 4 * VBM_LEAF_WORDS - 1), 0);
    EXPECT_EQ(vbm_leaf_count(loaded), 4u);
    EXPECT_EQ(vbm_set_run_length(loaded, VBM_LEAF_BITS, 10), 4u);
    const std::uint32_t before = table->count;
    ASSERT_EQ(vbm_leaves_release(loaded, VBM_LEAF_WORDS, 2 * VBM_LEAF_WORDS - 1), 0);
    EXPECT_EQ(table->count, before - 1);
    EXPECT_EQ(mblk_lookup(nullptr, table, 0xFFFFFFFEF80001, mblk_find), -2);
    vbm_table_destroy(&loaded);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(table->count, before - 4);
}

TEST_F(vbm_table_test, populate_takes_only_whole_leaves_of_the_word_range) {
    vbm_table* t = nullptr;
    ASSERT_EQ(vbm_table_create(&t, 4 * VBM_LEAF_BITS, table, 0xFFFFFFFEF90000), 0);
    ASSERT_EQ(vbm_leaves_populate(t, 1, 3 * VBM_LEAF_WORDS), 0);
    EXPECT_EQ(vbm_leaf(t, 0), nullptr);
    EXPECT_NE(vbm_leaf(t, 1), nullptr);
    EXPECT_NE(vbm_leaf(t, 2), nullptr);
    EXPECT_EQ(vbm_leaf(t, 3), nullptr);
    vbm_table_destroy(&t);
}

}  // namespace
}  // namespace qvo::driver::test

// Validity bitmap blocks: the per-erase-block layout, set and clear with
// valid counts, clearing erase blocks, loading saved records, DMA mapping,
// and bitmap blocks that come back from a metadata load becoming leaves.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/ftl/mblk_fixture.h"
#include "driver/ftl/mblk_media.h"
#include "driver/ftl/vbm_table.h"
#include "driver/ftl/vbmap.h"

namespace qvo::driver::test {
namespace {

class vbmap_bits : public mblk_device {
protected:
    void make(std::uint32_t ebs, std::uint32_t slots, std::uint32_t sector = 512) {
        counts = std::make_unique<vbmap_counts[]>(ebs);
        ASSERT_EQ(vbmap_geometry(&bitmap, table, counts.get(), ebs, slots, sector, "zdv0"), 0);
        ASSERT_EQ(vbmap_init(&bitmap), 0);
    }
    void TearDown() override {
        vbmap_destroy(&bitmap);
        mblk_device::TearDown();
    }
    vbmap bitmap;
    std::unique_ptr<vbmap_counts[]> counts;
};

struct layout_case {
    std::uint32_t slots, sector, nb, record_sectors;
    std::uint64_t stride;
};

TEST_F(vbmap_bits, geometry_by_packet_slots_and_sector_size) {
    const layout_case cases[] = {{16384, 512, 1, 10, 32768},
                                 {40000, 512, 2, 18, 65536},
                                 {40000, 4096, 2, 4, 65536},
                                 {32768, 4096, 1, 3, 32768}};
    for (const layout_case& c : cases) {
        vbmap g;
        vbmap_counts none[1];
        ASSERT_EQ(vbmap_geometry(&g, table, none, 1, c.slots, c.sector, "zdv0"), 0);
        EXPECT_EQ(g.nb, c.nb) << c.slots;
        EXPECT_EQ(g.stride, c.stride) << c.slots;
        EXPECT_EQ(g.record_sectors, c.record_sectors) << c.slots << "/" << c.sector;
    }
}

TEST_F(vbmap_bits, a_packet_maps_to_its_erase_blocks_leaf) {
    make(8, 16384);
    ASSERT_EQ(vbmap_set(&bitmap, 3, 5, 1), 0);
    EXPECT_TRUE(vbm_test(bitmap.bits, 98309));
    mblk* leaf = nullptr;
    ASSERT_EQ(mblk_lookup(&leaf, table, 0xFFFFFFFEF70003, mblk_find), 0);
    EXPECT_EQ(leaf->data[0], 0x20) << "bit 5 of word 0";
    mblk_put(leaf);
    EXPECT_EQ(counts[3].valid.load(), 1u);
}

TEST_F(vbmap_bits, set_and_clear_keep_the_valid_count) {
    make(4, 40000);
    ASSERT_EQ(vbmap_set(&bitmap, 1, 32760, 20), 0);  // across the erase block's two leaves
    EXPECT_EQ(counts[1].valid.load(), 20u);
    ASSERT_EQ(vbmap_set(&bitmap, 1, 0, 10), 0);
    ASSERT_EQ(vbmap_clear(&bitmap, 1, 0, 10), 0);
    EXPECT_EQ(counts[1].valid.load(), 20u);
    EXPECT_EQ(counts[1].peak.load(), 30u);
    EXPECT_TRUE(vbmap_test(&bitmap, 1, 32779));
    EXPECT_FALSE(vbmap_test(&bitmap, 1, 32780));
    EXPECT_FALSE(vbmap_test(&bitmap, 2, 0));
    EXPECT_EQ(vbmap_set(&bitmap, 1, 65530, 10), -22) << "past the erase block's stride";
    EXPECT_EQ(vbmap_set(&bitmap, 4, 0, 1), -22) << "no such erase block";
    const vbmap_extent extents[] = {{0, 7, 3}, {2, 100, 50}};
    ASSERT_EQ(vbmap_apply_extents(&bitmap, extents, 2), 0);
    EXPECT_EQ(counts[0].valid.load(), 3u);
    EXPECT_EQ(counts[2].valid.load(), 50u);
}

TEST_F(vbmap_bits, clearing_an_erase_block_resets_counts_and_existing_blocks_only) {
    make(4, 16384);
    ASSERT_EQ(vbmap_set(&bitmap, 2, 0, 100), 0);
    const std::uint32_t blocks = table->count;
    ASSERT_EQ(vbmap_zero_leb(&bitmap, 2), 0);
    ASSERT_EQ(vbmap_zero_leb(&bitmap, 3), 0) << "never created: only the counts";
    EXPECT_EQ(table->count, blocks);
    EXPECT_EQ(counts[2].valid.load(), 0u);
    EXPECT_EQ(vbm_find_set(bitmap.bits, 2 * bitmap.stride, bitmap.stride), bitmap.stride);
}

TEST_F(vbmap_bits, a_saved_record_loads_into_the_leaves_and_sets_the_count) {
    make(2, 40000);
    std::vector<std::uint8_t> record(bitmap.record_sectors * 512, 0);
    record[512] = 0x0F;             // leaf 0: packets 0-3
    record[512 + 4096 + 1] = 0x01;  // leaf 1: packet 32768 + 8
    ASSERT_EQ(vbmap_load_leb(&bitmap, 1, record.data()), 0);
    EXPECT_EQ(counts[1].valid.load(), 5u);
    EXPECT_TRUE(vbmap_test(&bitmap, 1, 3));
    EXPECT_TRUE(vbmap_test(&bitmap, 1, 32776));
    EXPECT_FALSE(vbmap_test(&bitmap, 1, 4));
}

TEST_F(vbmap_bits, loaded_bitmap_blocks_become_leaves) {
    make(3, 16384);
    ASSERT_EQ(vbmap_set(&bitmap, 0, 10, 5), 0);
    ASSERT_EQ(vbmap_set(&bitmap, 2, 0, 7), 0);
    // The checkpoint writes the blocks; after a restart the scan brings them back.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> saved;
    for (std::uint64_t leaf : {0ull, 2ull}) {
        mblk* b = nullptr;
        ASSERT_EQ(mblk_lookup(&b, table, VBMAP_ID_BASE + leaf, mblk_find), 0);
        saved.push_back(
            {mblk_packet_lba(b->id, 0), std::vector<std::uint8_t>(b->data, b->data + MBLK_SIZE)});
        mblk_put(b);
    }
    vbmap_destroy(&bitmap);
    mblk_table_destroy(&table);
    ASSERT_EQ(mblk_table_init(&table, owner, 512, false), 0);
    for (const auto& [lba, data] : saved)
        ASSERT_EQ(mblk_load_packet(table, lba, data.data(), MBLK_SIZE), 0);
    counts = std::make_unique<vbmap_counts[]>(3);
    ASSERT_EQ(vbmap_geometry(&bitmap, table, counts.get(), 3, 16384, 512, "zdv0"), 0);
    ASSERT_EQ(vbm_table_create(&bitmap.bits, 3 * bitmap.stride, table, VBMAP_ID_BASE), 0);
    ASSERT_EQ(vbmap_adopt_loaded(&bitmap), 0);
    EXPECT_EQ(vbm_leaf_count(bitmap.bits), 2u);
    EXPECT_EQ(counts[0].valid.load(), 5u);
    EXPECT_EQ(counts[1].valid.load(), 0u);
    EXPECT_EQ(counts[2].valid.load(), 7u);
    EXPECT_TRUE(vbmap_test(&bitmap, 0, 14));
    // The adopted leaves are the loaded blocks: a change reaches them.
    ASSERT_EQ(vbmap_clear(&bitmap, 2, 0, 7), 0);
    mblk* b = nullptr;
    ASSERT_EQ(mblk_lookup(&b, table, VBMAP_ID_BASE + 2, mblk_find), 0);
    EXPECT_EQ(b->data[0], 0);
    mblk_put(b);
}

TEST_F(vbmap_bits, dma_mapping_lists_the_erase_blocks_leaves) {
    make(2, 40000);
    ASSERT_EQ(vbmap_set(&bitmap, 1, 0, 1), 0);
    ASSERT_EQ(vbmap_set(&bitmap, 1, 40000, 1), 0);
    kqvo_sgl* list = nullptr;
    ASSERT_EQ(kqvo_sgl_create(&list, 4), 0);
    ASSERT_EQ(vbmap_map_leb_dma(&bitmap, 1, list), 0);
    EXPECT_EQ(list->total_bytes, 2 * MBLK_SIZE);
    kqvo_sgl_reset(list);
    EXPECT_NE(vbmap_map_leb_dma(&bitmap, 0, list), 0) << "erase block 0 has no leaves";
    EXPECT_TRUE(logged("zdv0: unable to map bitmap data block 0 for DMA"));
    kqvo_sgl_destroy(list);
}

TEST_F(vbmap_bits, a_reserved_pool_table_reserves_the_bitmap_blocks) {
    mblk_table* reserved = nullptr;
    ASSERT_EQ(mblk_table_init(&reserved, owner, 512, true), 0);
    vbmap g;
    auto c = std::make_unique<vbmap_counts[]>(10);
    ASSERT_EQ(vbmap_geometry(&g, reserved, c.get(), 10, 40000, 512, "zdv0"), 0);
    EXPECT_EQ(mblk_cache_stats_get().reserved, 20u);
    qvo::kernel::pool_fail_after_for_test(0, 0, -1);
    vbmap h;
    EXPECT_EQ(vbmap_geometry(&h, reserved, c.get(), 10, 40000, 512, "zdv0"), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_EQ(mblk_cache_stats_get().reserved, 20u) << "a failed reservation keeps nothing";
    mblk_table_destroy(&reserved);
    EXPECT_EQ(mblk_cache_stats_get().reserved, 0u);
}

}  // namespace
}  // namespace qvo::driver::test

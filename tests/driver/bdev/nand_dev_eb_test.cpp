#include <gtest/gtest.h>

#include <ctime>

#include "bdev_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_dev_eb.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request.h"
#include "driver/card/pipeline_load.h"
#include "driver/ctrl/pipeline_ops.h"
#include "driver/port/kqvo_mem.h"

namespace qvo::driver::test {
namespace {

// The channel configuration's figures for the small geometry.
struct eb_set_up : bdev_device {
    eb_set_up() {
        nand_dev* n = nd();
        n->config.blocks_in_range = 6;
        n->pages_per_block = 4;
        n->banks = 2;
        n->total_pads = 4;
        n->data_pads = 4;
        n->planes = 1;
        n->raw_page_bytes = 4400;
        n->codeword_data_bytes = 1024;
        n->codeword_bytes = 1100;
        n->min_good_data_pads = 2;
    }
};

TEST_F(eb_set_up, builds_the_geometry_and_every_block_and_marks_the_device_ready) {
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(nand_dev_eb_init(nd()), 0);
    nand_bdev* b = bdev();
    EXPECT_TRUE(b->geometry_built);
    EXPECT_EQ(b->geo.num_erase_blocks, 6);
    EXPECT_EQ(b->geo.min_good_pads, 1u);
    EXPECT_EQ(b->leb_count, 6u);
    EXPECT_EQ(b->erase_blocks, 6u);
    EXPECT_EQ(b->state_word, bdev_state_ready);
    EXPECT_EQ(b->attach_state, bdev_attach_set_up);
    EXPECT_NE(b->scrambler[1], 0u);
    ASSERT_NE(b->leb_cache, nullptr);
    for (std::uint32_t leb = 0; leb < 6; ++leb) {
        EXPECT_EQ(leb_capacity_cached(nd(), static_cast<std::uint16_t>(leb)), 4u * 32768u) << leb;
        EXPECT_GE(leb_get(nd(), leb)->erase_time + 3600, before);
        EXPECT_LE(leb_get(nd(), leb)->erase_time, before - 3600 + 5);
    }
    nand_dev_eb_fini(nd());
    EXPECT_EQ(b->leb_count, 0u);
    EXPECT_EQ(b->erase_blocks, 0u);
    EXPECT_EQ(b->attach_state, bdev_attach_gone);
    EXPECT_FALSE(b->geometry_built);
}

TEST_F(eb_set_up, a_repeated_set_up_keeps_what_the_tables_know) {
    ASSERT_EQ(nand_dev_eb_init(nd()), 0);
    leb_get(nd(), 3)->erase_count = 41;
    leb_pad_update_usable(nd(), 3, 1);
    ASSERT_EQ(nand_dev_eb_init(nd()), 0);
    EXPECT_EQ(leb_get(nd(), 3)->erase_count, 41u);
    EXPECT_EQ(leb_get(nd(), 3)->bank_layouts[0].mask, 0xDu);
    // Another block count starts over.
    nd()->config.blocks_in_range = 5;
    ASSERT_EQ(nand_dev_eb_init(nd()), 0);
    EXPECT_EQ(bdev()->leb_count, 5u);
    EXPECT_EQ(leb_get(nd(), 3)->erase_count, 0u);
}

TEST_F(eb_set_up, a_channel_without_geometry_fails_and_keeps_nothing) {
    nd()->config.blocks_in_range = 0;
    EXPECT_EQ(nand_dev_eb_init(nd()), -22);
    EXPECT_TRUE(logged("zdv0:0 Failed to initialize EB info"));
    EXPECT_EQ(bdev()->leb_count, 0u);
    EXPECT_FALSE(bdev()->geometry_built);
    EXPECT_EQ(bdev()->attach_state, bdev_attach_gone);
}

TEST_F(eb_set_up, no_memory_for_the_block_records_fails_with_no_memory) {
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_LARGE, 0, 1);
    EXPECT_EQ(nand_dev_eb_init(nd()), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_TRUE(logged("zdv0:0 Failed to initialize EB info"));
    EXPECT_EQ(bdev()->lebs, nullptr);
    EXPECT_EQ(nand_dev_eb_init(nd()), 0);  // a later set-up starts clean
}

TEST(pipeline_load, installs_the_driver_operations_and_restores_them_at_unload) {
    const pipeline_ops* before = &pipeline_ops_current();
    const pipeline_hooks before_hooks = pipeline_hooks_current();
    ASSERT_EQ(pipeline_global_init(), 0);
    EXPECT_EQ(&pipeline_ops_current(), &pipeline_ops_driver());
    const pipeline_hooks& loaded = pipeline_hooks_current();
    EXPECT_EQ(loaded.nand_queues_init, &nand_queues_init);
    EXPECT_EQ(loaded.nand_dev_eb_init, &nand_dev_eb_init);
    EXPECT_EQ(loaded.nand_requests_init, &nand_requests_init);
    // The other parts' members are the same as before load.
    EXPECT_EQ(loaded.requests_pending, before_hooks.requests_pending);
    EXPECT_EQ(loaded.engine_reset, before_hooks.engine_reset);
    pipeline_global_fini();
    EXPECT_EQ(&pipeline_ops_current(), before);
    EXPECT_EQ(pipeline_hooks_current().nand_dev_eb_init, before_hooks.nand_dev_eb_init);
    EXPECT_EQ(pipeline_hooks_current().nand_requests_init, before_hooks.nand_requests_init);
}

TEST(pipeline_load, without_its_caches_the_load_fails_and_leaves_the_hooks) {
    qvo::kernel::trace_capture_clear_for_test();
    const pipeline_ops* before = &pipeline_ops_current();
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_CACHE, 0, -1);
    EXPECT_EQ(pipeline_global_init(), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_TRUE(
        bdev_device::logged("__kqvo_create_cache failed because of memory allocation failure ("));
    EXPECT_EQ(&pipeline_ops_current(), before);
    EXPECT_EQ(pipeline_global_init(), 0);  // a later load works
    pipeline_global_fini();
}

}  // namespace
}  // namespace qvo::driver::test

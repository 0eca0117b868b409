// Attach: one owner of the card at a time, read-only attach, a failed step
// unwound so the next attach starts clean, the capacity check, the sizing
// of the forward map, and data kept across a detach and the next attach.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bdev_card_fixture.h"
#include "driver/block/mdt_sizing.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/nand_dev.h"
#include "platform/kernel/pool.h"

namespace qvo::driver::test {
namespace {

TEST_F(bdev_card, a_second_attach_finds_the_channel_locked) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    EXPECT_EQ(attach(), -16);
    EXPECT_TRUE(logged("Unable to attach - channel already locked."));
    ASSERT_EQ(write(1, pattern(1, 1, 1)), 0) << "the first attach still serves";
}

TEST_F(bdev_card, a_tool_holding_the_raw_media_keeps_the_block_layer_off) {
    ASSERT_EQ(format(), 0);
    nand_bdev* b = nand_bdev_of(nd());
    b->ll_users = 1;  // a held card or a low-level media write running
    EXPECT_EQ(attach(), -16);
    EXPECT_TRUE(logged("Unable to attach - channel already locked."));
    EXPECT_EQ(b->client_kind, 0) << "the failed claim leaves no owner";
    b->ll_users = 0;
    EXPECT_EQ(attach(), 0);
}

TEST_F(bdev_card, data_written_before_a_detach_reads_back_after_the_next_attach) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    ASSERT_EQ(write(0, pattern(0, 16, 1)), 0);
    ASSERT_EQ(write(70000, pattern(70000, 40, 2)), 0);
    ASSERT_EQ(trim(4, 4), 0);
    ASSERT_EQ(bdev_detach(nd(), 2), 0);
    ASSERT_EQ(attach(), 0);
    std::vector<std::uint8_t> expected = pattern(0, 16, 1);
    std::fill(expected.begin() + 4 * sector(), expected.begin() + 8 * sector(), 0);
    EXPECT_EQ(read(0, 16), expected);
    EXPECT_EQ(read(70000, 40), pattern(70000, 40, 2));
}

TEST_F(bdev_card, a_read_only_attach_refuses_writes_and_serves_reads) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(BDEV_ATTACH_READ_ONLY), 0);
    EXPECT_TRUE(logged("WARNING: Entering read-only mode."));
    EXPECT_EQ(write(0, pattern(0, 1, 1)), -30);
    EXPECT_EQ(read(0, 1), std::vector<std::uint8_t>(sector(), 0));
}

TEST_F(bdev_card, a_failed_step_unwinds_and_the_next_attach_starts_clean) {
    ASSERT_EQ(format(), 0);
    // The metadata-block table's bucket array is the first large allocation
    // of the bitmap step.
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_LARGE, 0, 1);
    const int rc = attach();
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_EQ(rc, -12);
    EXPECT_TRUE(logged("Unable to attach device (-12)."));
    EXPECT_EQ(inst(), nullptr);
    EXPECT_EQ(nand_bdev_attach_state(nd()), ATTACH_NONE);
    EXPECT_EQ(bdev()->last_attach_error, -12);
    ASSERT_EQ(attach(), 0);
    ASSERT_EQ(write(9, pattern(9, 2, 3)), 0);
    EXPECT_EQ(read(9, 2), pattern(9, 2, 3));
}

TEST_F(bdev_card, a_flush_after_the_channel_failed_reports_the_failure) {
    ASSERT_EQ(format(), 0);
    ASSERT_EQ(attach(), 0);
    kqvo_bio* bio;
    ASSERT_EQ(bdev_ioctx_alloc(disk()->pool, disk(), &bio), 0);
    channel_fail(nd(), 1);
    // A channel still finishing its configuration queues the failure: the
    // flush goes in once the channel is failed.
    for (int i = 0; i < 30000 && nd()->channel_state.load() != channel_state_failed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(nd()->channel_state.load(), channel_state_failed);
    bio->command = KQVO_BIO_CMD_FLUSH;
    bio->flags = KQVO_BIO_SYNC;
    bdev_submit_bio(bio);
    EXPECT_NE(bdev_bio_wait(bio), 0);
    bdev_bio_release(bio);
}

TEST_F(bdev_card, the_format_capacity_check_holds_the_cards_limit) {
    bdev_instance probe;
    probe.nd = nd();
    const std::uint64_t limit =
        std::max<std::uint64_t>(nd()->mid.default_capacity_mb, nd()->mid.max_capacity_mb) * 1000000;
    EXPECT_EQ(bdev_check_format_capacity(&probe, 512, limit / 512), 0);
    EXPECT_EQ(bdev_check_format_capacity(&probe, 512, limit / 512 + 1), -27);
    EXPECT_TRUE(logged("Format is too big for OS limit of"));
    const std::uint32_t saved = nd()->mid.default_capacity_mb;
    nd()->mid.default_capacity_mb = 0;
    EXPECT_EQ(bdev_check_format_capacity(&probe, 512, 1000), -22);
    nd()->mid.default_capacity_mb = saved;
    EXPECT_TRUE(logged("Unknown device capacity."));
    EXPECT_TRUE(logged("Invalid geometry limits."));
}

TEST(mdt_sizing, the_budget_follows_the_expected_io_size_and_the_memory_limit) {
    struct row {
        std::uint64_t sectors;
        std::uint32_t expected_io, preallocate_mb;
        std::uint64_t leaves, index;
    } const rows[] = {
        // (1000000 + 10000) / 301 leaves, then index levels of 226.
        {1000000, 0, 0, 3356, 15 + 1},
        // 4 KiB of 512-byte sectors: an eighth of the leaves.
        {1000000, 4096, 0, 420, 2 + 1},
        // A limit of 1 MiB: 255 blocks shared in proportion.
        {1000000, 0, 1, 255 * 3356 / 3375, 255 * 16 / 3375},
    };
    for (const row& r : rows) {
        const mdt_budget b =
            mdt_budget_compute(r.sectors, r.sectors, 512, r.expected_io, r.preallocate_mb);
        EXPECT_EQ(b.leaves, r.leaves)
            << r.sectors << " " << r.expected_io << " " << r.preallocate_mb;
        EXPECT_EQ(b.index, r.index) << r.sectors << " " << r.expected_io << " " << r.preallocate_mb;
    }
}

}  // namespace
}  // namespace qvo::driver::test

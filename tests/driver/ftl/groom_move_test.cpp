// Host writes that land while the groomer moves the same sectors: the newer
// data wins whatever step of the move it meets, and the groomed block is
// erased once nothing valid is left in it. The groom thread itself writes
// at each step through the executor's phase hook, so every interleaving is
// met exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/block/bdev_detach.h"
#include "driver/ftl/erase_leb.h"
#include "driver/ftl/groom_queues.h"
#include "driver/ftl/lrbtree_ops.h"
#include "groom_card_fixture.h"

namespace qvo::driver::test {
namespace {

constexpr std::uint64_t moved_lbas = 64;
constexpr std::uint64_t overwritten = 5;

struct groom_move : groom_card, ::testing::WithParamInterface<int> {
    // The erase block the forward map puts `lba` in.
    std::uint16_t block_of(std::uint64_t lba) {
        lrbtree_found_range found{};
        lrbtree_visitor v;
        v.on_data_range = lrbtree_stop_at_data;
        lrbtree_extent range{lba, 1};
        lrbtree_walk_range(inst()->map, &range, &v, &found, 0, lba, lba + 1);
        return static_cast<std::uint16_t>((found.address - 16) / (log().packets_per_eb + 1));
    }
    // Writes the first LBAs and closes the block they are in, so it can be
    // groomed; the block.
    std::uint16_t closed_block_with_data() {
        EXPECT_EQ(write_versions(0, moved_lbas), 0);
        const std::uint16_t block = block_of(0);
        EXPECT_EQ(log_advance_append_point(&log(), block), 0);
        EXPECT_EQ(write_versions(1000, 1), 0);  // the last write moves past it
        EXPECT_NE(block_of(1000), block);
        return block;
    }
    bool wait_erased(std::uint16_t block) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (leb_func_get(&log().ebs[block]) != QVO_LEB_FUNC_ERASED &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return leb_func_get(&log().ebs[block]) == QVO_LEB_FUNC_ERASED;
    }

    int phase = -1;
    bool written = false;
};

void overwrite_at_phase(void* context, int phase) {
    auto* t = static_cast<groom_move*>(context);
    if (phase != t->phase || t->written) return;
    t->written = true;
    EXPECT_EQ(t->write_versions(overwritten, 1), 0);
}

TEST_P(groom_move, a_host_write_during_the_move_wins) {
    ASSERT_NO_FATAL_FAILURE(format_and_attach(2.0));
    const std::uint16_t block = closed_block_with_data();
    phase = GetParam();
    gc()->phase_context = this;
    gc()->phase_hook = overwrite_at_phase;
    ASSERT_EQ(eb_request_urgent_groom(&log(), block), 0);
    ASSERT_TRUE(wait_erased(block));
    gc()->phase_hook = nullptr;
    EXPECT_TRUE(written);
    EXPECT_EQ(model[overwritten], 2u);
    EXPECT_EQ(mismatches(), std::vector<std::uint64_t>{});
    EXPECT_NE(block_of(0), block);
    EXPECT_EQ(inst()->vbm_counts[block].valid.load(), 0u);
}

std::string step_name(const ::testing::TestParamInfo<int>& param) {
    static const char* const names[] = {"before_the_reads", "after_the_reads", "after_the_parse",
                                        "after_the_writes_went_out"};
    return names[param.param];
}

INSTANTIATE_TEST_SUITE_P(steps, groom_move,
                         ::testing::Values(groom_phase_planning, groom_phase_read,
                                           groom_phase_parsed, groom_phase_written),
                         step_name);

struct groom_cycle : groom_move {};

TEST_F(groom_cycle, a_block_without_valid_packets_is_erased_without_a_read) {
    ASSERT_NO_FATAL_FAILURE(format_and_attach(2.0));
    const std::uint16_t block = closed_block_with_data();
    ASSERT_EQ(trim(0, moved_lbas), 0);
    model.assign(model.size(), 0);
    ASSERT_EQ(write_versions(1000, 1), 0);
    ASSERT_EQ(inst()->vbm_counts[block].valid.load(), 0u);
    const std::uint64_t erased = gc()->blocks_erased.load();
    ASSERT_EQ(eb_request_urgent_groom(&log(), block), 0);
    ASSERT_TRUE(wait_erased(block));
    EXPECT_EQ(gc()->bytes_read.load(), 0u);
    EXPECT_EQ(gc()->blocks_erased.load(), erased + 1);
    EXPECT_EQ(mismatches(), std::vector<std::uint64_t>{});
}

TEST_F(groom_cycle, the_erased_block_leaves_the_chain_and_joins_the_pool) {
    ASSERT_NO_FATAL_FAILURE(format_and_attach(2.0));
    const std::uint16_t block = closed_block_with_data();
    const int pool = leb_pool_count(nd());
    const std::uint32_t used = log().used_blocks;
    ASSERT_EQ(eb_request_urgent_groom(&log(), block), 0);
    ASSERT_TRUE(wait_erased(block));
    EXPECT_EQ(log().ebs[block].prev, 0xFFFF);
    EXPECT_EQ(log().ebs[block].next, 0xFFFF);
    EXPECT_NE(log().head, block);
    EXPECT_EQ(leb_pool_count(nd()), pool + 1);
    EXPECT_EQ(log().used_blocks, used - 1);
    EXPECT_EQ(eb_proc_get(&log(), block), QVO_LEB_PROC_NORMAL);
    // Its erase-block note was written and remembered.
    EXPECT_NE(log().counts[block].note_address, ~0ull);
    EXPECT_EQ(mismatches(), std::vector<std::uint64_t>{});
}

TEST_F(groom_cycle, an_urgent_groom_of_the_append_block_closes_it_first) {
    ASSERT_NO_FATAL_FAILURE(format_and_attach(2.0));
    ASSERT_EQ(write_versions(0, moved_lbas), 0);
    const std::uint16_t block = block_of(0);
    ASSERT_EQ(log().tail, block);
    ASSERT_EQ(eb_request_urgent_groom(&log(), block), 0);
    // The block is closed, but the last write still lies in it: it is not
    // groomed until a write lands beyond it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (leb_func_get(&log().ebs[block]) != QVO_LEB_FUNC_CLOSED &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(leb_func_get(&log().ebs[block]), QVO_LEB_FUNC_CLOSED);
    EXPECT_EQ(mismatches(), std::vector<std::uint64_t>{});
}

TEST_F(groom_cycle, with_the_groomer_off_the_card_stops_taking_writes_when_full) {
    ASSERT_NO_FATAL_FAILURE(format_and_attach(2.0, groom_attach_no_groomer));
    EXPECT_FALSE(groomer_running(&log()));
    int rc = 0;
    for (int round = 0; round < 10 && rc == 0; ++round)
        for (std::uint64_t lba = 0; lba < capacity && rc == 0; lba += 256)
            rc = write_versions(lba, std::min<std::uint64_t>(256, capacity - lba));
    EXPECT_EQ(rc, -5);
    EXPECT_EQ(gc()->blocks_erased.load(), 0u);
    // No room is left for the checkpoint either.
    EXPECT_EQ(bdev_detach(nd(), DETACH_NO_SAVE | DETACH_FORCE), 0);
}

}  // namespace
}  // namespace qvo::driver::test

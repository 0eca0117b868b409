// Rebuild by rescan: an attach after a stop that saved no checkpoint (or
// whose checkpoint cannot be used) replays the log and serves exactly what
// was written, overwritten and trimmed before the stop.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "../ftl/lrbtree_fixture.h"
#include "bdev_card_fixture.h"
#include "driver/block/bdev_detach.h"
#include "driver/block/bdev_write_complete.h"
#include "driver/ftl/checkpoint.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/qvo_log.h"

namespace qvo::driver::test {
namespace {

struct bdev_rescan_card : bdev_card {
    void SetUp() override {
        bdev_card::SetUp();
        // Persistent trims: a trim survives the stop as a note in the log.
        ASSERT_EQ(format(512, 1000000, true), 0);
        ASSERT_EQ(attach(), 0);
    }
    // What each written sector should hold: its seed, 0 for zeros.
    std::map<std::uint64_t, std::uint8_t> model;
    void put(std::uint64_t lba, std::uint64_t count, std::uint8_t seed) {
        for (std::uint64_t i = 0; i < count; ++i) {
            ASSERT_EQ(write(lba + i, pattern(lba + i, 1, seed)), 0);
            model[lba + i] = seed;
        }
    }
    // One request whose sectors are each what `put` would write.
    void put_run(std::uint64_t lba, std::uint64_t count, std::uint8_t seed) {
        std::vector<std::uint8_t> data;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto one = pattern(lba + i, 1, seed);
            data.insert(data.end(), one.begin(), one.end());
        }
        ASSERT_EQ(write(lba, data), 0);
        for (std::uint64_t i = 0; i < count; ++i) model[lba + i] = seed;
    }
    void cut(std::uint64_t lba, std::uint64_t count) {
        ASSERT_EQ(trim(lba, count), 0);
        for (std::uint64_t i = 0; i < count; ++i) model[lba + i] = 0;
    }
    void expect_model() {
        for (const auto& [lba, seed] : model) {
            const auto got = read(lba, 1);
            if (seed == 0)
                EXPECT_EQ(got, std::vector<std::uint8_t>(sector(), 0)) << "trimmed " << lba;
            else
                EXPECT_EQ(got, pattern(lba, 1, seed)) << "sector " << lba;
        }
    }
    // Sector -> packet address of everything the map holds.
    std::map<std::uint64_t, std::uint64_t> sector_addresses() {
        std::map<std::uint64_t, std::uint64_t> out;
        for (const auto& [start, length, address] : map_runs(inst()->map, 1000000))
            for (std::uint64_t i = 0; i < length; ++i) out[start + i] = address + i;
        return out;
    }
    // The log address just past the newest completed write, as a trim by
    // age takes it.
    std::uint64_t last_write_position() {
        qvo_log& log = inst()->log;
        const std::uint64_t last = log.last_write;
        return log_address(log.ebs[last & 0xFFFF].sequence,
                           static_cast<std::uint32_t>(last >> 32 & 0xFFFFFF));
    }
    // A stop that saves nothing, then the next attach.
    void unclean_restart() {
        ASSERT_EQ(bdev_detach(nd(), DETACH_NO_SAVE), 0);
        qvo::kernel::trace_capture_clear_for_test();
        ASSERT_EQ(attach(), 0);
    }
};

TEST_F(bdev_rescan_card, an_unclean_stop_is_rebuilt_with_every_write_overwrite_and_trim) {
    ASSERT_NO_FATAL_FAILURE(put_run(0, 64, 1));
    ASSERT_NO_FATAL_FAILURE(put_run(16, 8, 2));  // overwrites the middle of a run
    ASSERT_NO_FATAL_FAILURE(cut(40, 4));
    ASSERT_NO_FATAL_FAILURE(put(41, 1, 3));  // written again after the trim
    ASSERT_NO_FATAL_FAILURE(put_run(999990, 10, 4));
    ASSERT_NO_FATAL_FAILURE(unclean_restart());
    EXPECT_TRUE(logged("unclean shutdown detected, re-scanning log."));
    EXPECT_TRUE(logged("Successfully reattached after unclean shutdown"));
    EXPECT_FALSE(inst()->flags.load() & CHECKPOINT_LOADED);
    expect_model();
    EXPECT_EQ(lrbtree_header_get(inst()->map, LRBH_MAPPED_SECTORS),
              static_cast<std::int64_t>(64 - 4 + 1 + 10));
}

TEST_F(bdev_rescan_card, random_writes_and_trims_map_the_same_packets_after_the_rebuild) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 400; ++i) {
        const std::uint64_t lba = rng() % 4000;
        const std::uint64_t n = 1 + rng() % 40;
        if (rng() % 6 == 0)
            ASSERT_NO_FATAL_FAILURE(cut(lba, n));
        else
            ASSERT_NO_FATAL_FAILURE(put_run(lba, n, static_cast<std::uint8_t>(1 + rng() % 250)));
        // A read of what was just written pads the open page out: the next
        // write starts on a new page, after filler.
        if (rng() % 5 == 0) read(lba, 1);
    }
    const auto before = sector_addresses();
    ASSERT_NO_FATAL_FAILURE(unclean_restart());
    EXPECT_EQ(sector_addresses(), before) << "every sector maps to the same packet";
    expect_model();
    // And again, over the rebuilt state plus more writes.
    ASSERT_NO_FATAL_FAILURE(put_run(3990, 30, 9));
    const auto again = sector_addresses();
    ASSERT_NO_FATAL_FAILURE(unclean_restart());
    const auto after = sector_addresses();
    for (std::uint64_t lba : {3990u, 4019u}) EXPECT_EQ(after.at(lba), again.at(lba)) << lba;
    EXPECT_EQ(after, again);
    expect_model();
}

TEST_F(bdev_rescan_card, writes_after_a_loaded_checkpoint_are_replayed_over_it) {
    ASSERT_NO_FATAL_FAILURE(put_run(0, 32, 1));
    ASSERT_EQ(bdev_detach(nd(), 0), 0);
    ASSERT_EQ(attach(), 0);
    ASSERT_TRUE(inst()->flags.load() & CHECKPOINT_LOADED);
    ASSERT_NO_FATAL_FAILURE(put_run(8, 8, 2));
    ASSERT_NO_FATAL_FAILURE(cut(30, 2));
    ASSERT_NO_FATAL_FAILURE(unclean_restart());
    EXPECT_TRUE(logged("unclean shutdown detected"));
    expect_model();
}

TEST_F(bdev_rescan_card, a_refused_save_leaves_a_log_that_the_next_attach_rebuilds) {
    ASSERT_NO_FATAL_FAILURE(put_run(100, 16, 5));
    inst()->map->first_error = -EIO;  // the save refuses after its note
    EXPECT_EQ(bdev_detach(nd(), 0), -EINVAL);
    qvo::kernel::trace_capture_clear_for_test();
    ASSERT_EQ(attach(), 0);
    expect_model();
}

TEST_F(bdev_rescan_card, a_forbidden_rescan_refuses_the_attach_and_a_forced_one_rebuilds) {
    ASSERT_NO_FATAL_FAILURE(put_run(7, 2, 5));
    ASSERT_EQ(bdev_detach(nd(), DETACH_NO_SAVE), 0);
    EXPECT_EQ(attach(ATTACH_FORBID_RESCAN), -EAGAIN);
    EXPECT_EQ(inst(), nullptr);
    ASSERT_EQ(attach(), 0);
    expect_model();
    ASSERT_EQ(bdev_detach(nd(), 0), 0);
    qvo::kernel::trace_capture_clear_for_test();
    ASSERT_EQ(attach(ATTACH_FORCE_RESCAN), 0);
    EXPECT_TRUE(logged("user requested a forced re-scan of log."));
    expect_model();
}

TEST_F(bdev_rescan_card, a_trim_by_age_keeps_after_the_rebuild_what_it_kept_when_it_ran) {
    ASSERT_NO_FATAL_FAILURE(put_run(200, 4, 1));
    const std::uint64_t bound = last_write_position();
    ASSERT_NO_FATAL_FAILURE(put_run(202, 4, 2));  // 202..205 newer than the bound
    ASSERT_EQ(trim(200, 6, bound), 0);
    for (std::uint64_t lba : {200, 201}) model[lba] = 0;
    // Older than the bound: gone; newer: kept.
    expect_model();
    ASSERT_NO_FATAL_FAILURE(unclean_restart());
    expect_model();
}

}  // namespace
}  // namespace qvo::driver::test

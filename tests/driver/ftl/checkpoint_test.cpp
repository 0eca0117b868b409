// The metadata checkpoint on the simulated card: written through the real
// append path, found at the end of the log by a new log over the same
// media, and loaded into a new block table and map with every mapping; the
// tails that must not be trusted refuse the attach instead.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "driver/bdev/append_point.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ftl/checkpoint.h"
#include "driver/ftl/log_block_records.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/lrbtree_fixture.h"
#include "driver/ftl/mblk_pool.h"
#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_le.h"
#include "media_card_fixture.h"

namespace qvo::driver::test {
namespace {

constexpr std::uint64_t capacity = 1 << 20;

struct checkpoint_card : media_card {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(mblk_cache_init(), 0);
        owner.name = "zdv0";
        owner.stat = &stat;
        owner.fail = [](void*, int) {};
        ASSERT_NO_FATAL_FAILURE(open_log(true));
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto& r : qvo::kernel::trace_capture_for_test())
                std::fprintf(stderr, "trace: %s", r.text.c_str());
        close_device();
        mblk_cache_fini();
    }
    static log_format_record format() {
        log_format_record f;
        f.feature_level = 1;
        f.sector_size = 512;
        f.sectors = capacity;
        f.format_id = 0x5EED;
        return f;
    }
    // A log over the card; `fresh` erases the range's state as a format
    // leaves it, otherwise the chain is what the previous log left (as the
    // block headers would tell a real attach).
    void open_log(bool fresh) {
        ASSERT_EQ(log_init(lg.get(), nd(), format(), nullptr, nullptr), 0);
        const std::uint32_t end = lg->first_block + lg->block_count;
        for (std::uint32_t b = lg->first_block; b < end; ++b) {
            if (leb(b)->reserved != 0) continue;
            if (fresh || sequences[b] == 0) {
                kqvo_state_set(&lg->ebs[b].func, QVO_LEB_FUNC_ERASED);
            } else {
                kqvo_state_set(&lg->ebs[b].func, QVO_LEB_FUNC_UNKNOWN);
                lg->ebs[b].sequence = sequences[b];
                lg->ebs[b].format_id = 0x5EED;
            }
        }
        ASSERT_EQ(log_relink(lg.get()), 0);
        ASSERT_EQ(mblk_table_init(&table, owner, 512, false), 0);
        ASSERT_EQ(linear_map_create(&map, table, capacity), 0);
        lrbtree_set_invalidate(
            map,
            [](void*, std::uint64_t, std::uint64_t, std::uint64_t, lrbtree_range*) { return 0; },
            nullptr);
        device.log = lg.get();
        device.map = map;
        device.blocks = table;
        device.flags = &flags;
    }
    void run_log() {
        ASSERT_EQ(log_link_erased(lg.get()), 0);
        ASSERT_EQ(nand_open_append_point(lg->ap), 0);
    }
    // Stops as a detach does after its save: the append point closes its
    // block, and the chain is kept for the next lg->
    void close_device() {
        if (lg->nd) {
            std::uint16_t closed = 0xFFFF;
            if (lg->ap && nand_close_append_point(lg->ap, &closed) == 0)
                leb_close(lg.get(), closed);
            sequences.assign(lg->blocks, 0);
            for (std::uint16_t b = lg->head; b != 0xFFFF; b = lg->ebs[b].next)
                sequences[b] = lg->ebs[b].sequence;
            log_destroy(lg.get());
            lg = std::make_unique<qvo_log>();
        }
        lrbtree_destroy(&map);
        mblk_table_destroy(&table);
    }
    void restart() {
        close_device();
        flags = 0;
        ASSERT_NO_FATAL_FAILURE(open_log(false));
    }
    void fill_map(std::uint32_t writes) {
        std::mt19937_64 rng(7);
        for (std::uint64_t i = 0, pos = 0; i < writes; ++i) {
            const std::uint64_t lba = rng() % (capacity - 32);
            const std::uint64_t n = 1 + rng() % 24;
            lrbtree_range r{lba, n, linear_log::at(pos), 0, 0};
            ASSERT_EQ(lrbtree_update_ranges(map, &r, 1), 0);
            pos += n + rng() % 3;
        }
    }
    std::vector<mapped_run> mapped_runs() { return map_runs(map, capacity); }
    // Appends one data packet and waits until it is on the media.
    void append_data(std::uint64_t lba) {
        std::vector<std::uint8_t> payload(lg->geometry.payload_size, 0x5A);
        qvo::kernel::kevent done{true, false};
        ASSERT_EQ(nand_append_packets(
                      lg->ap, lg->geometry, static_cast<std::uint64_t>(LOG_OP_DATA) << 56 | lba, 1,
                      payload.data(),
                      [](nand_request*, std::uint64_t u) {
                          reinterpret_cast<qvo::kernel::kevent*>(u)->set();
                      },
                      reinterpret_cast<std::uint64_t>(&done)),
                  0);
        done.wait();
        done.is_set();
        ASSERT_EQ(nand_barrier(nd(), lg->ap, nand_opt_flush_always), 0);
    }

    mem_stat stat;
    mblk_owner owner{};
    mblk_table* table = nullptr;
    lrbtree* map = nullptr;
    std::unique_ptr<qvo_log> lg = std::make_unique<qvo_log>();
    checkpoint_device device;
    std::atomic<std::uint32_t> flags{0};
    std::vector<std::uint64_t> sequences;
};

TEST_F(checkpoint_card, a_saved_checkpoint_loads_with_every_mapping_and_block_count) {
    ASSERT_NO_FATAL_FAILURE(run_log());
    ASSERT_EQ(lrbtree_format(map), 0);
    ASSERT_NO_FATAL_FAILURE(fill_map(3000));
    const auto before = mapped_runs();
    ASSERT_GT(before.size(), 500u);
    const std::uint16_t some_block = lg->first_block + 1;
    std::atomic_ref(lg->counts[some_block].valid).store(321);
    leb(some_block)->erase_count = 17;
    ASSERT_EQ(metadata_write(device), 0);
    EXPECT_TRUE(logged("Writing metadata starting at EB"));

    ASSERT_NO_FATAL_FAILURE(restart());
    leb(some_block)->erase_count = 0;
    ASSERT_EQ(log_find_checkpoint(device, 0), 0);
    EXPECT_TRUE(logged("Found metadata in EBs"));
    EXPECT_TRUE(flags.load() & CHECKPOINT_LOADED);
    EXPECT_EQ(mapped_runs(), before);
    EXPECT_EQ(std::atomic_ref(lg->counts[some_block].valid).load(), 321);
    EXPECT_EQ(leb(some_block)->erase_count, 17u);
}

TEST_F(checkpoint_card, a_log_without_records_starts_with_an_empty_map) {
    ASSERT_NO_FATAL_FAILURE(run_log());
    ASSERT_EQ(log_find_checkpoint(device, 0), 0);
    EXPECT_TRUE(logged("Successfully reattached after fresh format"));
    EXPECT_TRUE(mapped_runs().empty());
    EXPECT_FALSE(flags.load() & CHECKPOINT_LOADED);
}

TEST_F(checkpoint_card, data_after_the_checkpoint_is_rebuilt_by_a_rescan) {
    ASSERT_NO_FATAL_FAILURE(run_log());
    ASSERT_EQ(lrbtree_format(map), 0);
    ASSERT_NO_FATAL_FAILURE(fill_map(50));
    ASSERT_EQ(metadata_write(device), 0);
    ASSERT_NO_FATAL_FAILURE(append_data(77));  // written after the save: an unclean end
    ASSERT_NO_FATAL_FAILURE(restart());
    checkpoint_tail tail;
    ASSERT_EQ(checkpoint_search(lg.get(), &tail), 0);
    EXPECT_EQ(tail.found, TAIL_UNCLEAN);
    EXPECT_EQ(log_find_checkpoint(device, ATTACH_FORBID_RESCAN), -EAGAIN);
    EXPECT_EQ(log_find_checkpoint(device, 0), 0);
    EXPECT_TRUE(logged("unclean shutdown detected, re-scanning log."));
    // Only the packet on the media comes back; the checkpoint's mappings
    // were never packets of this log.
    const auto runs = mapped_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], 77u);
    EXPECT_EQ(runs[0][1], 1u);
}

TEST_F(checkpoint_card, a_save_without_its_trailer_is_not_trusted) {
    ASSERT_NO_FATAL_FAILURE(run_log());
    std::uint8_t record[LOG_METADATA_HEADER_BYTES];
    ASSERT_EQ(nand_append_record(lg->ap, record, log_metadata_header_build(record), 0, nullptr,
                                 nullptr, 0),
              0);
    ASSERT_NO_FATAL_FAILURE(restart());
    checkpoint_tail tail;
    ASSERT_EQ(checkpoint_search(lg.get(), &tail), 0);
    EXPECT_EQ(tail.found, TAIL_INTERRUPTED_SAVE);
    EXPECT_EQ(tail.last_opcode, LOG_OP_METADATA_HEADER);
    EXPECT_EQ(log_find_checkpoint(device, ATTACH_FORBID_RESCAN), -EAGAIN);
}

TEST_F(checkpoint_card, a_forced_rescan_does_not_load_a_good_checkpoint) {
    ASSERT_NO_FATAL_FAILURE(run_log());
    ASSERT_EQ(lrbtree_format(map), 0);
    ASSERT_EQ(metadata_write(device), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(log_find_checkpoint(device, ATTACH_FORCE_RESCAN), 0);
    EXPECT_TRUE(logged("user requested a forced re-scan of log."));
    EXPECT_TRUE(logged("scanning log for metadata checkpoint starting at"));
    EXPECT_FALSE(flags.load() & CHECKPOINT_LOADED);
}

TEST_F(checkpoint_card, the_search_steps_back_over_an_empty_tail_block) {
    ASSERT_NO_FATAL_FAILURE(run_log());
    ASSERT_EQ(lrbtree_format(map), 0);
    ASSERT_EQ(metadata_write(device), 0);
    // A block opened after the save holds nothing yet.
    std::uint16_t block = 0xFFFF;
    std::vector<std::uint8_t> header(lg->geometry.header_size);
    std::uint32_t bytes = 0;
    ASSERT_EQ(log_alloc_erased_eb(lg.get(), &block, header.data(),
                                  static_cast<std::uint32_t>(header.size()), &bytes),
              0);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(lg->tail, block);
    checkpoint_tail tail;
    ASSERT_EQ(checkpoint_search(lg.get(), &tail), 0);
    EXPECT_EQ(tail.found, TAIL_CHECKPOINT);
    EXPECT_EQ(tail.block, lg->ebs[block].prev);
}

TEST(eb_info_layout, one_information_block_holds_56_records) {
    EXPECT_EQ(EB_INFO_PER_BLOCK * EB_INFO_RECORD_BYTES, 4032u);
    EXPECT_EQ(EB_INFO_ID_BASE + 56 / EB_INFO_PER_BLOCK, EB_INFO_ID_BASE + 1);
}

}  // namespace
}  // namespace qvo::driver::test

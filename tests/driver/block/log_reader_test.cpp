// The log reader over a log the block device wrote through the real append
// path: the records come back in stream order across pages and blocks, the
// stop count bounds the walk, copies spanning pages match the media, and a
// backward walk never enters a block's header area.
#include <gtest/gtest.h>

#include <vector>

#include "bdev_card_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/block/bdev_detach.h"
#include "driver/ftl/log_block_records.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_reader.h"
#include "driver/ftl/qvo_log.h"

namespace qvo::driver::test {
namespace {

struct log_reader_card : bdev_card {
    void SetUp() override {
        bdev_card::SetUp();
        ASSERT_EQ(format(512, 1000000), 0);
        ASSERT_EQ(attach(), 0);
        ASSERT_EQ(log_reader_open(&r, log()), 0);
    }
    void TearDown() override {
        log_reader_close(r);
        bdev_card::TearDown();
    }
    qvo_log* log() { return &inst()->log; }
    // Writes `sectors` sectors from `first` in runs of 64.
    void fill(std::uint64_t first, std::uint64_t sectors) {
        for (std::uint64_t lba = first; lba < first + sectors; lba += 64)
            ASSERT_EQ(
                write(lba, pattern(lba, std::min<std::uint64_t>(64, first + sectors - lba), 1)), 0);
    }
    // Blocks are large: a clean detach and attach moves the log on to a
    // new block, with the checkpoint between the two.
    void two_blocks() {
        ASSERT_NO_FATAL_FAILURE(fill(0, 1000));
        log_reader_close(r);
        r = nullptr;
        ASSERT_EQ(bdev_detach(nd(), 0), 0);
        ASSERT_EQ(attach(), 0);
        ASSERT_EQ(log_reader_open(&r, log()), 0);
        ASSERT_NO_FATAL_FAILURE(fill(1000, 300));
        ASSERT_NE(log()->ebs[log()->head].next, 0xFFFF);
    }
    struct record {
        std::uint8_t opcode;
        std::uint64_t lba;
        log_position at;
    };
    // Every record from `start` on, skipping each by its stride.
    std::vector<record> walk(const log_position* start, int stop) {
        std::vector<record> out;
        int rc = log_reader_seek(r, start, LOG_READ_FORWARD, stop);
        while (rc == 0) {
            std::uint8_t op = 0;
            rc = log_reader_next_opcode(r, &op);
            if (rc != 0) break;
            out.push_back({op, log_reader_label_lba(r), log_reader_where(r)});
            rc = log_reader_skip_record(r, op);
        }
        EXPECT_EQ(rc, -ENOENT);
        return out;
    }
    static std::vector<std::uint64_t> data_lbas(const std::vector<record>& records) {
        std::vector<std::uint64_t> out;
        for (const record& x : records)
            if ((x.opcode & 0xF0) == LOG_OP_DATA) out.push_back(x.lba);
        return out;
    }
    log_reader* r = nullptr;
};

TEST_F(log_reader_card, a_forward_walk_finds_every_packet_in_order_across_blocks) {
    ASSERT_NO_FATAL_FAILURE(two_blocks());
    const std::uint64_t sectors = 1300;
    const auto records = walk(nullptr, -1);
    const auto lbas = data_lbas(records);
    ASSERT_EQ(lbas.size(), sectors);
    for (std::uint64_t i = 0; i < sectors; ++i) ASSERT_EQ(lbas[i], i);
    // Each record the reader reports is where the block's own labels put it.
    std::vector<log_slot_label> labels;
    ASSERT_EQ(log_block_labels(log(), log()->head, &labels), 0);
    std::size_t k = 0;
    for (const record& x : records) {
        if (x.at.block != log()->head) continue;
        ASSERT_LT(k, labels.size());
        EXPECT_EQ(x.at.offset, labels[k].offset);
        EXPECT_EQ(x.opcode, labels[k].opcode);
        ++k;
    }
    EXPECT_EQ(k, labels.size());
}

TEST_F(log_reader_card, a_stop_count_of_zero_ends_the_stream_with_the_starting_block) {
    ASSERT_NO_FATAL_FAILURE(two_blocks());
    const std::uint16_t head = log()->head;
    const log_position start{0, head};
    for (const record& x : walk(&start, 0)) EXPECT_EQ(x.at.block, head);
    bool second = false;
    for (const record& x : walk(&start, -1)) second |= x.at.block != head;
    EXPECT_TRUE(second);
}

TEST_F(log_reader_card, seeking_to_no_block_ends_at_once) {
    const log_position none{0, 0xFFFF};
    EXPECT_EQ(log_reader_seek(r, &none, LOG_READ_FORWARD, -1), -ENOENT);
    std::uint8_t op = 0;
    EXPECT_EQ(log_reader_next_opcode(r, &op), -ENOENT);
}

TEST_F(log_reader_card, a_copy_spanning_two_pages_matches_the_media) {
    ASSERT_NO_FATAL_FAILURE(fill(0, 2000));
    const std::uint16_t head = log()->head;
    const std::uint64_t page_end = leb_page_offset(nd(), head, 1);
    ASSERT_GT(page_end, 64u);
    const log_position at{page_end - 24, head};
    ASSERT_EQ(log_reader_seek(r, &at, LOG_READ_FORWARD, -1), 0);
    std::uint8_t got[64], want[64];
    ASSERT_EQ(log_reader_copy(r, got, sizeof got), 0);
    ASSERT_EQ(log_stream_read(log(), head, at.offset, want, sizeof want), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 64), std::vector<std::uint8_t>(want, want + 64));
    EXPECT_EQ(log_reader_where(r), at) << "a copy does not move";
}

TEST_F(log_reader_card, a_backward_walk_never_enters_the_header_area) {
    ASSERT_NO_FATAL_FAILURE(fill(0, 2000));
    const std::uint16_t head = log()->head;
    // From the end of the written stream (the start of a later page).
    const std::uint64_t end = leb_page_offset(nd(), head, 2);
    const log_position at{end, head};
    ASSERT_EQ(log_reader_seek(r, &at, LOG_READ_BACKWARD, 0), 0);
    const std::uint32_t packet = log()->geometry.packet_size;
    std::uint64_t steps = 0;
    int rc = 0;
    while ((rc = log_reader_skip(r, packet)) == 0) {
        const log_position p = log_reader_where(r);
        ASSERT_EQ(p.block, head);
        ASSERT_GE(p.offset, log()->geometry.header_size);
        ++steps;
    }
    EXPECT_EQ(rc, -ENOENT);
    EXPECT_EQ(steps, (end - log()->geometry.header_size) / packet);
}

}  // namespace
}  // namespace qvo::driver::test

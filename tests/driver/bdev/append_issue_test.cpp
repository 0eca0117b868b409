// Appends issued by hand on the small device (blocks of 8 bank pages, 220
// packet slots): the
// append that reaches the end of a block is split, the block is closed with
// its index record and footer, and the next block opened after it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/bdev/append_point.h"
#include "driver/ftl/log_setup.h"
#include "driver/port/kqvo_le.h"
#include "issue_unit_fixture.h"

namespace qvo::driver::test {
namespace {

struct append_issue : issue_unit {
    append_issue() {
        log_format_record f;
        f.sector_size = 512;
        f.sectors = 4096;
        f.fast_rescan = 1;  // index every packet
        f.format_id = 1;
        EXPECT_EQ(log_init(&log, nd(), f, nullptr, nullptr), 0);
        for (std::uint32_t b = log.first_block; b < log.first_block + log.block_count; ++b)
            kqvo_state_set(&log.ebs[b].func, QVO_LEB_FUNC_ERASED);
        EXPECT_EQ(log_relink(&log), 0);
        EXPECT_EQ(log_link_erased(&log), 0);
        nand_request* open = take();
        open->op = NAND_OP_OPEN_AP;
        open->params.ap_move.ap = log.ap;
        issue(open);
        EXPECT_EQ(open->status, 0);
        held.push_back(open);
    }
    ~append_issue() override {
        for (nand_request* r : held) {
            ap_request_release(r);
            nand_request_free(r);
        }
        log_destroy(&log);
    }
    nand_request* append(std::uint64_t lba, std::uint32_t count) {
        data.emplace_back(count * 512, static_cast<std::uint8_t>(lba));
        nand_request* r = take();
        r->op = NAND_OP_APPEND;
        r->data_kind = NAND_DATA_PACKETS;
        r->geometry = log.geometry;
        r->params.append.ap = log.ap;
        r->params.append.opcode = 0x90;
        r->params.append.packet_word = lba;
        r->params.append.length = count * 512;
        r->params.append.packet_count = count;
        r->issue.packing_unit = 512;
        r->issue.packed_unit_size = 520;
        r->flags |= NAND_REQ_SLOT_ALIGN | NAND_REQ_PAD_END | NAND_REQ_SPACE_FIELD;
        EXPECT_EQ(kqvo_sgl_map_buffer(&r->sgl, data.back().data(), count * 512), 0);
        issue(r);
        held.push_back(r);
        return r;
    }
    static std::int32_t held_buffer(std::uint32_t mask) {
        for (std::int32_t i = 0; i < 32; ++i)
            if (mask & (1u << i)) return i;
        return -1;
    }

    qvo_log log;
    std::vector<nand_request*> held;
    std::vector<std::vector<std::uint8_t>> data;
};

TEST_F(append_issue, the_geometry_of_the_small_device) {
    EXPECT_EQ(log.geometry.header_size, 6144u);
    EXPECT_EQ(log.geometry.tail_reserve, 10400u);
    EXPECT_EQ(log_block_packets(&log, log.first_block), (131072u - 10400 - 6144) / 520);
}

TEST_F(append_issue,
       an_append_over_the_block_end_is_split_and_the_block_closed_with_index_and_footer) {
    nand_request* first = append(0, 150);
    ASSERT_EQ(first->status, 0);
    ASSERT_EQ(first->params.append.lvec_count, 1u);
    const std::uint16_t block = first->params.append.lvec[0].erase_block;
    EXPECT_EQ(first->params.append.lvec[0].first_packet, 0u);
    EXPECT_EQ(first->params.append.lvec[0].packet_count, 150u);

    nand_request* second = append(150, 150);
    ASSERT_EQ(second->status, 0);
    ASSERT_EQ(second->params.append.lvec_count, 2u);
    const nand_log_vector& a = second->params.append.lvec[0];
    const nand_log_vector& b = second->params.append.lvec[1];
    EXPECT_EQ(a.erase_block, block);
    EXPECT_EQ(a.first_packet, 150u);
    EXPECT_NE(b.erase_block, block);
    EXPECT_EQ(b.first_packet, 0u);
    EXPECT_EQ(a.packet_count + b.packet_count, 150u);
    EXPECT_EQ(log.ebs[b.erase_block].sequence, log.ebs[block].sequence + 64);
    EXPECT_EQ(leb_func_get(&log.ebs[block]), QVO_LEB_FUNC_CLOSED);

    // The closing block's footer, held by the request that closed it.
    ASSERT_TRUE(second->flags & NAND_REQ_HOLDS_FOOTER);
    const std::int32_t f = held_buffer(second->issue.footer_buffers);
    ASSERT_GE(f, 0);
    const std::uint8_t* footer = log.ap->ebf.buffers[f];
    EXPECT_EQ(footer[0], 0x85);
    EXPECT_EQ(le_get<std::uint32_t>(footer, 4), 0xFAF60000u + block);
    EXPECT_EQ(footer[8], 2);
    EXPECT_EQ(le_get<std::uint32_t>(footer, 12), 0u) << "index complete";
    ASSERT_EQ(le_get<std::uint16_t>(footer, 18), 1);
    EXPECT_EQ(le_get<std::uint16_t>(footer, 20), log.ap->index_packets);
    EXPECT_EQ(le_get<std::uint16_t>(footer, 22), 32);
    const std::uint16_t index_packets = le_get<std::uint16_t>(footer, 26);
    const std::uint64_t index_at = std::uint64_t{le_get<std::uint32_t>(footer, 28)} * 8;
    // The index record sits on the grid right behind the block's last data
    // packet and inside the packet area.
    EXPECT_EQ(index_at, 6144u + 520u * (150 + a.packet_count));
    EXPECT_LE(index_at + index_packets * 520u, leb_packet_area_end(nd(), block, log.geometry));

    // The index record covers every data packet of the block: a run marker
    // {count, position} before a packet entry, or a packet entry whose top
    // byte holds count - 1 for a run that follows on from the last.
    const std::int32_t i = held_buffer(second->issue.index_buffers);
    ASSERT_GE(i, 0);
    const std::uint8_t* record = log.ap->ebi.buffers[i];
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(le_get<std::uint16_t>(record, 2), block);
    EXPECT_EQ(le_get<std::uint32_t>(record, 20), 6144u / 8);
    const std::uint32_t entries = le_get<std::uint32_t>(record, 12);
    std::uint64_t packets = 0, first_lba = ~0ull;
    for (std::uint32_t j = 0; j < entries; ++j) {
        const std::uint64_t e = le_get<std::uint64_t>(record, 40 + 8 * j);
        const auto top = static_cast<std::uint32_t>(e >> 56);
        if (top == 0x8C) {
            packets += e >> 32 & 0xFFFF;
            ++j;  // its packet entry
            if (first_lba == ~0ull)
                first_lba = le_get<std::uint64_t>(record, 40 + 8 * j) & 0x00FFFFFFFFFFFFFFull;
        } else {
            packets += top < 0x80 ? top + 1 : 1;
        }
    }
    EXPECT_EQ(packets, 150u + a.packet_count);
    EXPECT_EQ(first_lba, 0u);
}

TEST_F(append_issue, an_append_whose_minimum_space_does_not_fit_moves_whole_to_the_next_block) {
    nand_request* first = append(0, 200);
    ASSERT_EQ(first->params.append.lvec_count, 1u);
    const std::uint16_t block = first->params.append.lvec[0].erase_block;
    // A record fits behind them in the same block.
    nand_request* r = take();
    std::uint8_t note[88] = {0xA0, 0xFF, 0xFF, 0xFF, 0xE0, 0x79, 0xFF, 0xFF};
    ASSERT_EQ(nand_request_setup_append(r, log.ap, note, sizeof note, 0), 0);
    issue(r);
    held.push_back(r);
    ASSERT_EQ(r->status, 0);
    ASSERT_EQ(r->params.append.lvec_count, 1u);
    EXPECT_EQ(r->params.append.lvec[0].erase_block, block);
    EXPECT_EQ(r->params.append.lvec[0].first_packet, 200u);
    EXPECT_EQ(r->params.append.lvec[0].packet_count, 1u);
    // 19 slots are left, one of them kept for the index record: 19 packets
    // that must stay together (minimum space of all of them) go whole to
    // the next block.
    data.emplace_back(19 * 512, 7);
    nand_request* whole = take();
    whole->op = NAND_OP_APPEND;
    whole->data_kind = NAND_DATA_PACKETS;
    whole->params.append = {};
    whole->params.append.ap = log.ap;
    whole->params.append.opcode = 0x90;
    whole->params.append.packet_word = 500;
    whole->params.append.length = 19 * 512;
    whole->issue.packing_unit = 512;
    whole->issue.packed_unit_size = 520;
    whole->issue.space = 19 * 520;
    whole->flags |= NAND_REQ_SLOT_ALIGN | NAND_REQ_PAD_END | NAND_REQ_SPACE_FIELD;
    ASSERT_EQ(kqvo_sgl_map_buffer(&whole->sgl, data.back().data(), 19 * 512), 0);
    issue(whole);
    held.push_back(whole);
    ASSERT_EQ(whole->status, 0);
    ASSERT_EQ(whole->params.append.lvec_count, 1u);
    EXPECT_NE(whole->params.append.lvec[0].erase_block, block);
    EXPECT_EQ(whole->params.append.lvec[0].first_packet, 0u);
    EXPECT_EQ(whole->params.append.lvec[0].packet_count, 19u);
}

}  // namespace
}  // namespace qvo::driver::test

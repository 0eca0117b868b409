// The data log's append path on the simulated card: the log is set up over
// an erased card, its append point opens blocks with their headers, appends
// records and packets of every kind the log's writers produce, closes
// blocks with index records and footers, and everything reads back from the
// media.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "driver/bdev/append_point.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/ctrl/channel_fail.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/lrbtree_fixture.h"
#include "driver/ftl/lrbtree_persist.h"
#include "driver/ftl/mblk_log_sink.h"
#include "driver/ftl/mblk_media.h"
#include "driver/port/kqvo_le.h"
#include "media_card_fixture.h"

namespace qvo::driver::test {
namespace {

struct packets_done {
    int status = 1;
    std::vector<nand_log_vector> lvec;
};

struct packets_wait {
    std::atomic<int> calls{0};
    packets_done result;
};

void on_packets(nand_request* req, std::uint64_t user_data) {
    auto* w = reinterpret_cast<packets_wait*>(user_data);
    w->result.status = req->status;
    w->result.lvec.assign(req->params.append.lvec,
                          req->params.append.lvec + req->params.append.lvec_count);
    w->calls.fetch_add(1);
}

struct log_card : media_card {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
    void TearDown() override {
        if (HasFailure())
            for (const auto& r : qvo::kernel::trace_capture_for_test())
                std::fprintf(stderr, "trace: %s", r.text.c_str());
        if (log.nd) log_destroy(&log);
    }
    // Sets the log up over the card as a format would leave it: every usable
    // block of its range erased.
    void set_up_log(std::uint8_t fast_rescan) {
        log_format_record f;
        f.feature_level = 1;
        f.sector_size = 512;
        f.sectors = 1 << 20;
        f.fast_rescan = fast_rescan;
        f.format_id = 0x5EED;
        ASSERT_EQ(log_init(&log, nd(), f, nullptr, nullptr), 0);
        const std::uint32_t end = log.first_block + log.block_count;
        for (std::uint32_t b = log.first_block; b < end; ++b)
            if (leb(b)->reserved == 0) kqvo_state_set(&log.ebs[b].func, QVO_LEB_FUNC_ERASED);
        ASSERT_EQ(log_relink(&log), 0);
        ASSERT_EQ(log_link_erased(&log), 0);
        ASSERT_EQ(nand_open_append_point(log.ap), 0);
    }
    const log_geometry& g() const { return log.geometry; }
    std::uint64_t slot_offset(std::uint32_t packet) const {
        return g().header_size + static_cast<std::uint64_t>(packet) * g().packet_size;
    }
    std::vector<std::uint8_t> read(std::uint16_t block, std::uint64_t offset,
                                   std::uint32_t length) {
        std::vector<std::uint8_t> out(length);
        EXPECT_EQ(nand_read_media(nd(), block, offset, out.data(), length, 0, nullptr, nullptr), 0);
        return out;
    }
    // Appends packets and waits for their completion.
    packets_done append(std::uint8_t opcode, std::uint64_t lba,
                        const std::vector<std::uint8_t>& data) {
        packets_wait w;
        const auto count = static_cast<std::uint32_t>(data.size() / g().payload_size);
        EXPECT_EQ(
            nand_append_packets(log.ap, g(), static_cast<std::uint64_t>(opcode) << 56 | lba, count,
                                data.data(), on_packets, reinterpret_cast<std::uint64_t>(&w)),
            0);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (w.calls.load() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(w.calls.load(), 1);
        return w.result;
    }
    std::uint16_t close() {
        std::uint16_t closed = 0;
        EXPECT_EQ(nand_close_append_point(log.ap, &closed), 0);
        return closed;
    }

    qvo_log log;
};

std::vector<std::uint8_t> record_of(std::size_t (*build)(std::uint8_t*)) {
    std::vector<std::uint8_t> r(88);
    r.resize(build(r.data()));
    return r;
}

TEST_F(log_card, records_and_packets_of_every_kind_read_back_with_their_labels) {
    ASSERT_NO_FATAL_FAILURE(set_up_log(0));
    struct kept {
        std::vector<std::uint8_t> bytes;
        std::uint64_t location;
    };
    std::vector<kept> records;
    std::vector<std::vector<std::uint8_t>> built;
    built.push_back(record_of([](std::uint8_t* d) { return log_checkpoint_note_build(d, 1234); }));
    built.push_back(record_of(log_metadata_header_build));
    built.push_back(
        record_of([](std::uint8_t* d) { return log_metadata_trailer_build(d, 3, 4, 64); }));
    {
        std::vector<std::uint8_t> trim(88);
        trim.resize(log_trim_note_start(trim.data(), false, {16, 4096, 0}));
        trim.resize(log_trim_note_add(trim.data(), 512, {8, 9000, 0}) ? 64 : 40);
        built.push_back(trim);
        std::vector<std::uint8_t> erase(88);
        log_erase_note n{true, 5, 17, 1700000000, {}};
        n.bank_masks[0] = 0xFF;
        erase.resize(log_erase_note_build(erase.data(), n));
        built.push_back(erase);
        std::vector<std::uint8_t> discard(88);
        log_discard_entry e{64, 1, 9, 5};
        discard.resize(static_cast<std::size_t>(log_atomic_discard_build(discard.data(), &e, 1)));
        built.push_back(discard);
    }
    for (auto& r : built) {
        std::uint64_t location = ~0ull;
        ASSERT_EQ(nand_append_record(log.ap, r.data(), static_cast<std::uint32_t>(r.size()), 0,
                                     &location, nullptr, 0),
                  0);
        records.push_back({r, location});
    }
    std::vector<std::uint8_t> user = page_pattern(20 * 512, 1);
    packets_done data = append(LOG_OP_DATA, 1000, user);
    std::vector<std::uint8_t> mblk = page_pattern(4096, 2);
    const std::uint64_t id = 0xE0'0000'0000'0042ull;
    packets_done meta = append(LOG_OP_METADATA_BLOCK, mblk_packet_lba(id, 0), mblk);
    std::vector<std::uint8_t> bitmap = page_pattern(512, 3);
    packets_done vbm = append(LOG_OP_SYSTEM, SYS_LBA_VBM + 7, bitmap);
    std::vector<std::uint8_t> zero(512, 0);
    packets_done format = append(LOG_OP_FORMAT_NOTE, 0, zero);
    for (packets_done* d : {&data, &meta, &vbm, &format}) {
        EXPECT_EQ(d->status, 0);
        ASSERT_EQ(d->lvec.size(), 1u);
    }
    EXPECT_EQ(data.lvec[0].packet_count, 20u);
    EXPECT_EQ(meta.lvec[0].packet_count, 8u);
    const std::uint16_t block = close();
    EXPECT_EQ(block, data.lvec[0].erase_block);

    // Records: each in a slot of its own, in append order, label first.
    std::uint64_t previous = 0;
    for (const kept& k : records) {
        const auto b = static_cast<std::uint16_t>(k.location & 0xFFFF);
        const auto packet = static_cast<std::uint32_t>(k.location >> 32);
        EXPECT_EQ(b, block);
        EXPECT_TRUE(previous == 0 || packet > previous);
        previous = packet;
        std::vector<std::uint8_t> back =
            read(b, slot_offset(packet), static_cast<std::uint32_t>((k.bytes.size() + 7) / 8 * 8));
        EXPECT_EQ(std::memcmp(back.data(), k.bytes.data(), k.bytes.size()), 0)
            << "record 0x" << std::hex << int(k.bytes[0]);
    }
    // Packets: the labels are checked by the card, the payloads come back.
    std::vector<std::uint8_t> back(user.size());
    ASSERT_EQ(nand_read_packets(nd(), g(), block, data.lvec[0].first_packet, back.data(), 20,
                                LOG_OP_DATA, 1000),
              0);
    EXPECT_EQ(back, user);
    back.assign(mblk.size(), 0);
    ASSERT_EQ(nand_read_packets(nd(), g(), block, meta.lvec[0].first_packet, back.data(), 8,
                                LOG_OP_METADATA_BLOCK, mblk_packet_lba(id, 0)),
              0);
    EXPECT_EQ(back, mblk);
    // The raw label of a metadata packet names its block.
    std::vector<std::uint8_t> label = read(block, slot_offset(meta.lvec[0].first_packet + 3), 8);
    std::uint8_t op;
    std::uint64_t lba;
    log_label_read(label.data(), &op, &lba);
    EXPECT_EQ(op, LOG_OP_METADATA_BLOCK);
    EXPECT_EQ(mblk_id_from_lba(lba), id);
    back.assign(512, 0);
    ASSERT_EQ(nand_read_packets(nd(), g(), block, vbm.lvec[0].first_packet, back.data(), 1,
                                LOG_OP_SYSTEM, SYS_LBA_VBM + 7),
              0);
    EXPECT_EQ(back, bitmap);
    // The block header area carries the opener's label at byte 96.
    std::vector<std::uint8_t> header = read(block, 96, 8);
    log_label_read(header.data(), &op, &lba);
    EXPECT_EQ(op, LOG_OP_EB_OPENER);
    EXPECT_EQ(lba, SYS_LBA_EB_OPENER + block);
}

// A masked page read delivers the packet slots its mask names, from one
// bank page: on page 0 the slots after the header area, on a later page
// first the part of the slot the page begins with.
TEST_F(log_card, a_masked_page_read_delivers_the_slots_its_mask_names) {
    ASSERT_NO_FATAL_FAILURE(set_up_log(0));
    const std::uint32_t page_bytes = leb(log.first_block)->bank_layouts[0].data_bytes;
    const std::uint32_t count = 2 * page_bytes / g().payload_size + 8;
    packets_done data = append(LOG_OP_DATA, 5000, page_pattern(count * g().payload_size, 7));
    ASSERT_EQ(data.status, 0);
    ASSERT_EQ(data.lvec.size(), 1u);
    const std::uint16_t block = data.lvec[0].erase_block;
    EXPECT_EQ(close(), block);
    const std::uint32_t packet = g().packet_size;

    // Reads with the mask bits `bits` of the bank page holding slot `slot`.
    auto masked = [&](std::uint32_t slot, const std::vector<unsigned>& bits, std::uint32_t length,
                      std::vector<std::uint8_t>* out, std::uint32_t* first) {
        veltra_ioctx* ctx = nand_request_alloc(nd(), NAND_ALLOC_MAY_SLEEP);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(nand_masked_page_read_setup(nd(), g(), ctx, block, slot, 0, first), 0);
        for (unsigned bit : bits)
            ctx->page_buffer[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        out->assign(length, 0xEE);
        if (length) {
            EXPECT_EQ(kqvo_sgl_map_buffer(&ctx->req->sgl, out->data(), length), 0);
        }
        ctx->req->params.masked.length = length;
        return nand_request_submit_sync(ctx);
    };
    // Page 0: slots 0, 2 and 5, label and payload as they lie on the media.
    std::vector<std::uint8_t> got, want;
    std::uint32_t first = 99;
    ASSERT_EQ(masked(3, {0, 2, 5}, 3 * packet, &got, &first), 0);
    EXPECT_EQ(first, 0u);
    for (std::uint32_t s : {0u, 2u, 5u}) {
        const std::vector<std::uint8_t> slot = read(block, slot_offset(s), packet);
        want.insert(want.end(), slot.begin(), slot.end());
    }
    EXPECT_EQ(got, want);

    // Page 1 begins inside a slot: bit 0 is that slot's rest, bit 1 the next.
    const std::uint64_t page1 = leb_page_offset(nd(), block, 1);
    const std::uint64_t boundary =
        slot_offset(static_cast<std::uint32_t>((page1 - g().header_size + packet - 1) / packet));
    const auto rest = static_cast<std::uint32_t>(boundary - page1);
    const std::uint32_t in_page1 =
        static_cast<std::uint32_t>((boundary - g().header_size) / packet) + 1;
    ASSERT_EQ(masked(in_page1, {0, 1}, rest + packet, &got, &first), 0);
    EXPECT_EQ(first, static_cast<std::uint32_t>((page1 - g().header_size) / packet));
    want = read(block, page1, rest + packet);
    EXPECT_EQ(got, want);

    // No bit: nothing read, nothing delivered; a length that is not what the
    // mask delivers is refused.
    EXPECT_EQ(masked(0, {}, 0, &got, &first), 0);
    EXPECT_EQ(masked(0, {1}, packet + 8, &got, &first), -EINVAL);
}

// A block closed before its last bank page gets its index record (right
// after the block's last record) but no footer: padding it out would take a
// whole block of filler.
TEST_F(log_card, a_closing_block_writes_its_index_record_of_system_packets_only) {
    ASSERT_NO_FATAL_FAILURE(set_up_log(0));
    append(LOG_OP_DATA, 5, page_pattern(4 * 512, 4));
    packets_done vbm = append(LOG_OP_SYSTEM, SYS_LBA_VBM, page_pattern(2 * 512, 5));
    std::vector<std::uint8_t> note(88);
    note.resize(log_trim_note_start(note.data(), false, {1, 2, 0}));
    std::uint64_t location = 0;
    ASSERT_EQ(nand_append_record(log.ap, note.data(), static_cast<std::uint32_t>(note.size()), 0,
                                 &location, nullptr, 0),
              0);
    const std::uint16_t block = close();
    const auto index_slot = static_cast<std::uint32_t>(location >> 32) + 1;
    std::vector<std::uint8_t> rec(512);
    ASSERT_EQ(nand_read_packets(nd(), g(), block, index_slot, rec.data(), 1, LOG_OP_SYSTEM,
                                SYS_LBA_EB_INDEX),
              0);
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(rec[1], 1);
    EXPECT_EQ(le_get<std::uint16_t>(rec.data(), 2), block);
    EXPECT_EQ(le_get<std::uint32_t>(rec.data(), 16), g().packet_size);
    EXPECT_EQ(le_get<std::uint16_t>(rec.data(), 34), g().packet_size - g().payload_size);
    // Entries: a run marker where the listed packets do not follow on from
    // the last, then each packet's opcode and LBA; the data packets are not
    // listed, and the trim note right behind the bitmap needs no marker.
    std::vector<std::uint64_t> lbas, positions;
    const std::uint32_t entries = le_get<std::uint32_t>(rec.data(), 12);
    for (std::uint32_t j = 0; j < entries; ++j) {
        const std::uint64_t e = le_get<std::uint64_t>(rec.data(), 40 + 8 * j);
        if (e >> 56 == LOG_OP_INDEX_RUN)
            positions.push_back((e & 0xFFFFFFFF) * 8);
        else
            lbas.push_back(e & LOG_LBA_MASK);
    }
    EXPECT_EQ(lbas, (std::vector<std::uint64_t>{SYS_LBA_VBM, SYS_LBA_TRIM_NOTE}));
    EXPECT_EQ(positions, (std::vector<std::uint64_t>{slot_offset(vbm.lvec[0].first_packet)}));
    EXPECT_EQ(slot_offset(static_cast<std::uint32_t>(location >> 32)),
              slot_offset(vbm.lvec[0].first_packet + 2));
    // No footer: the end of the packet area is still erased.
    EXPECT_EQ(read(block, leb_packet_area_end(nd(), block, g()), 8),
              std::vector<std::uint8_t>(8, 0xFF));
}

TEST_F(log_card, every_packet_is_indexed_in_full_index_mode) {
    ASSERT_NO_FATAL_FAILURE(set_up_log(1));
    packets_done data = append(LOG_OP_DATA, 100, page_pattern(200 * 512, 6));
    const std::uint16_t block = close();
    std::vector<std::uint8_t> rec(2 * 512);
    const std::uint32_t slot = data.lvec[0].first_packet + 200;
    ASSERT_EQ(
        nand_read_packets(nd(), g(), block, slot, rec.data(), 1, LOG_OP_SYSTEM, SYS_LBA_EB_INDEX),
        0);
    // 200 data packets at the expected position: a run marker of 200, then
    // (more than 128 packets) one plain entry.
    ASSERT_EQ(le_get<std::uint32_t>(rec.data(), 12), 2u);
    const std::uint64_t run = le_get<std::uint64_t>(rec.data(), 40);
    EXPECT_EQ(run >> 56, LOG_OP_INDEX_RUN);
    EXPECT_EQ(run >> 32 & 0xFFFF, 200u);
    EXPECT_EQ((run & 0xFFFFFFFF) * 8, slot_offset(data.lvec[0].first_packet));
    EXPECT_EQ(le_get<std::uint64_t>(rec.data(), 48), std::uint64_t{LOG_OP_DATA} << 56 | 100);
    // The index scan's reader gets the same record without waiting.
    std::vector<std::uint8_t> again(512);
    std::atomic<int> status{1};
    ASSERT_EQ(nand_read_index_packets(
                  nd(), block, slot_offset(slot), again.data(), 1,
                  [](nand_request* req, std::uint64_t user) {
                      reinterpret_cast<std::atomic<int>*>(user)->store(req->status);
                  },
                  reinterpret_cast<std::uint64_t>(&status)),
              0);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (status.load() == 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(std::memcmp(again.data(), rec.data(), 512), 0);
}

TEST_F(log_card, append_point_ops_register_close_and_advance) {
    ASSERT_NO_FATAL_FAILURE(set_up_log(0));
    EXPECT_EQ(close(), 0xFFFF) << "no block yet";
    ASSERT_EQ(nand_open_append_point(log.ap), 0);
    append_point* other = append_point_alloc(nd(), "fmt-apt", g(), true);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(nand_open_append_point(other), -19) << "one default append point per device";
    append_point_free(other);
    packets_done d = append(LOG_OP_DATA, 0, page_pattern(512, 6));
    const std::uint16_t block = d.lvec[0].erase_block;
    bool closed = true;
    EXPECT_EQ(nand_advance_append_point(log.ap, static_cast<std::uint16_t>(block + 1), &closed), 0);
    EXPECT_FALSE(closed);
    EXPECT_EQ(nand_advance_append_point(log.ap, block, &closed), 0);
    EXPECT_TRUE(closed);
    // The next append opens the next block.
    packets_done next = append(LOG_OP_DATA, 1, page_pattern(512, 7));
    EXPECT_NE(next.lvec[0].erase_block, block);
    EXPECT_EQ(log.ebs[next.lvec[0].erase_block].sequence, log.ebs[block].sequence + 64);
    close();
}

TEST_F(log_card, without_erased_blocks_the_append_fails_for_space) {
    ASSERT_NO_FATAL_FAILURE(set_up_log(0));
    std::uint16_t b;
    while (leb_pool_take(nd(), &b) == 0) {
    }
    packets_done d = append(LOG_OP_DATA, 0, page_pattern(512, 8));
    EXPECT_EQ(d.status, -28);
    EXPECT_TRUE(logged("Unable to allocate erased EB"));
    EXPECT_TRUE(logged("Out of space for request (-28)"));
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

// Relink: the chain comes back from the blocks' sequence numbers.
struct log_relink_card : log_card {
    void init() {
        log_format_record f;
        f.sector_size = 512;
        f.sectors = 1 << 20;
        f.format_id = 0x5EED;
        ASSERT_EQ(log_init(&log, nd(), f, nullptr, nullptr), 0);
        for (std::uint32_t b = log.first_block; b < log.first_block + log.block_count; ++b)
            kqvo_state_set(&log.ebs[b].func, QVO_LEB_FUNC_ERASED);
    }
    void written(std::uint16_t block, std::uint64_t sequence, std::uint32_t format_id = 0x5EED) {
        kqvo_state_set(&log.ebs[block].func, QVO_LEB_FUNC_UNKNOWN);
        log.ebs[block].sequence = sequence;
        log.ebs[block].format_id = format_id;
    }
};

TEST_F(log_relink_card, the_chain_follows_the_sequences_and_every_linked_block_is_closed) {
    ASSERT_NO_FATAL_FAILURE(init());
    written(40, 192);
    written(12, 64);
    written(30, 128);
    kqvo_state_set(&log.ebs[50].func, QVO_LEB_FUNC_CORRUPT);  // one is tolerated
    ASSERT_EQ(log_relink(&log), 0);
    EXPECT_EQ(log_state_get(&log), QVO_LOG_LINKING_EBS);
    EXPECT_EQ(log.head, 12);
    EXPECT_EQ(log.tail, 40);
    EXPECT_EQ(log.used_blocks, 3u);
    EXPECT_EQ(log.ebs[12].next, 30);
    EXPECT_EQ(log.ebs[30].next, 40);
    EXPECT_EQ(log.ebs[40].prev, 30);
    for (std::uint16_t b : {12, 30, 40})
        EXPECT_EQ(leb_func_get(&log.ebs[b]), QVO_LEB_FUNC_CLOSED) << b;
    EXPECT_EQ(log.order_rank[30], 1);
    EXPECT_EQ(log_check_sequence(&log, 12, 40, 64), 0);
    EXPECT_EQ(log_check_sequence(&log, 12, 40, 0), -11);
    EXPECT_TRUE(logged("Metadata sequence mismatch: eb: 12 64 != 0 start: 12 end: 40"));
    EXPECT_EQ(log_relink(&log), -22) << "only from SETUP";
}

TEST_F(log_relink_card, two_corrupt_blocks_or_a_foreign_block_fail_the_relink) {
    ASSERT_NO_FATAL_FAILURE(init());
    written(12, 64);
    kqvo_state_set(&log.ebs[50].func, QVO_LEB_FUNC_CORRUPT);
    kqvo_state_set(&log.ebs[51].func, QVO_LEB_FUNC_CORRUPT);
    EXPECT_EQ(log_relink(&log), -22);
    EXPECT_TRUE(logged("Too many corrupt lebs (2)."));
    EXPECT_TRUE(logged("Failed attach for data while relinking."));
    log_destroy(&log);

    ASSERT_NO_FATAL_FAILURE(init());
    written(12, 64);
    written(13, 128, 0xBAD);
    EXPECT_FALSE(nand_bdev_of(nd())->format_invalid);
    EXPECT_EQ(log_relink(&log), -22);
    EXPECT_TRUE(nand_bdev_of(nd())->format_invalid);
}

TEST_F(log_relink_card, erased_blocks_become_free_space_and_each_new_block_follows_the_tail) {
    ASSERT_NO_FATAL_FAILURE(init());
    written(12, 640);
    ASSERT_EQ(log_relink(&log), 0);
    ASSERT_EQ(log_link_erased(&log), 0);
    const int pooled = leb_pool_count(nd());
    EXPECT_GT(pooled, 0);
    const std::uint64_t free_before = log_free_packets(&log);
    std::vector<std::uint8_t> header(log.geometry.header_size);
    std::uint16_t block = 0xFFFF;
    std::uint32_t bytes = 0;
    ASSERT_EQ(log_alloc_erased_eb(&log, &block, header.data(),
                                  static_cast<std::uint32_t>(header.size()), &bytes),
              0);
    EXPECT_EQ(bytes, log.geometry.header_size);
    EXPECT_EQ(log.ebs[block].sequence, 704u);
    EXPECT_EQ(log.ebs[12].next, block);
    EXPECT_EQ(log.tail, block);
    EXPECT_EQ(leb_func_get(&log.ebs[block]), QVO_LEB_FUNC_WRITING);
    EXPECT_EQ(leb_func_get(&log.ebs[12]), QVO_LEB_FUNC_CLOSED);
    EXPECT_NE(leb(block)->seed, 0);
    EXPECT_EQ(header[0], LOG_OP_FILL);
    EXPECT_EQ(header[96], LOG_OP_EB_OPENER);
    // Free space: the new tail's room replaces the old tail's, and the pool
    // has one block less.
    EXPECT_EQ(leb_pool_count(nd()), pooled - 1);
    EXPECT_EQ(log_free_packets(&log), free_before - log_block_packets(&log, 12));
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

TEST_F(log_card, packets_read_under_the_wrong_labels_fail_instead_of_delivering_other_data) {
    ASSERT_NO_FATAL_FAILURE(set_up_log(0));
    packets_done d = append(LOG_OP_DATA, 500, page_pattern(4 * 512, 10));
    const std::uint16_t block = close();
    std::vector<std::uint8_t> back(4 * 512);
    EXPECT_EQ(nand_read_packets(nd(), g(), block, d.lvec[0].first_packet, back.data(), 4,
                                LOG_OP_DATA, 501),
              -5);
    EXPECT_TRUE(logged("Unexpected media contents - mismatch."));
    EXPECT_EQ(nand_read_packets(nd(), g(), block, d.lvec[0].first_packet, back.data(), 4,
                                LOG_OP_SYSTEM, 500),
              -5);
    EXPECT_EQ(nand_read_packets(nd(), g(), block, d.lvec[0].first_packet, back.data(), 4,
                                LOG_OP_DATA, 500),
              0);
    EXPECT_EQ(back, page_pattern(4 * 512, 10));
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

std::atomic<int> failed_reason{0};

TEST_F(log_card, a_failed_channel_fails_the_log_for_a_hardware_failure_once) {
    ASSERT_NO_FATAL_FAILURE(set_up_log(0));
    static const log_events events{[](qvo_log*, int reason) { failed_reason.store(reason); },
                                   nullptr, nullptr};
    failed_reason = 0;
    log.events = &events;
    channel_fail(nd(), 0);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log_state_get(&log) != QVO_LOG_UNRECOVERABLE_ERROR &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(log_state_get(&log), QVO_LOG_UNRECOVERABLE_ERROR);
    EXPECT_EQ(failed_reason.load(), log_fail_hardware);
    EXPECT_EQ(nand_bdev_attach_state(nd()), 10);
    failed_reason = 0;
    log_fail(&log, 7);
    EXPECT_EQ(failed_reason.load(), 0) << "a failed log stays failed for its first reason";
    log.events = nullptr;
}

}  // namespace
}  // namespace qvo::driver::test

namespace qvo::driver::test {
namespace {

// A forward map's metadata blocks through the real append path: each block
// goes out as metadata packets, a scan of the written blocks reads them back
// by their labels into a new table, and the map loads from it unchanged.
struct mblk_log_card : log_card {
    void SetUp() override {
        log_card::SetUp();
        ASSERT_EQ(mblk_cache_init(), 0);
        owner.name = "zdv0";
        owner.stat = &stat;
        owner.fail = [](void*, int) {};
        ASSERT_EQ(mblk_table_init(&table, owner, 512, false), 0);
    }
    void TearDown() override {
        lrbtree_destroy(&map);
        mblk_table_destroy(&table);
        mblk_cache_fini();
        log_card::TearDown();
    }
    void make_map(std::uint64_t capacity) {
        ASSERT_EQ(linear_map_create(&map, table, capacity), 0);
        lrbtree_set_invalidate(
            map,
            [](void*, std::uint64_t, std::uint64_t, std::uint64_t, lrbtree_range*) { return 0; },
            nullptr);
    }
    std::vector<mapped_run> mapped_runs(std::uint64_t capacity) { return map_runs(map, capacity); }
    // Reads every metadata block packet run of `block` back into `table`,
    // found by the labels of its packet slots; the number read back.
    std::uint32_t load_block(std::uint16_t block) {
        std::uint32_t read_back = 0;
        const std::uint32_t run = mblk_packets(g().payload_size);
        const std::uint64_t end = leb_packet_area_end(nd(), block, g());
        std::vector<std::uint8_t> data(MBLK_SIZE);
        for (std::uint32_t p = 0; slot_offset(p) + g().packet_size <= end;) {
            const std::vector<std::uint8_t> label = read(block, slot_offset(p), 8);
            if (label == std::vector<std::uint8_t>(8, 0xFF)) break;  // erased: end of the stream
            std::uint8_t op;
            std::uint64_t lba;
            log_label_read(label.data(), &op, &lba);
            if (op != LOG_OP_METADATA_BLOCK) {
                ++p;
                continue;
            }
            EXPECT_EQ(nand_read_packets(nd(), g(), block, p, data.data(), run, op, lba), 0);
            EXPECT_EQ(mblk_load_packet(table, lba, data.data(), MBLK_SIZE), 0);
            ++read_back;
            p += run;
        }
        return read_back;
    }

    mem_stat stat;
    mblk_owner owner{};
    mblk_table* table = nullptr;
    lrbtree* map = nullptr;
};

TEST_F(mblk_log_card, a_saved_map_reads_back_from_the_card_with_every_mapping) {
    ASSERT_NO_FATAL_FAILURE(set_up_log(0));
    const std::uint64_t capacity = 1 << 20;
    ASSERT_NO_FATAL_FAILURE(make_map(capacity));
    ASSERT_EQ(lrbtree_format(map), 0);
    std::mt19937_64 rng(11);
    for (std::uint64_t i = 0, pos = 0; i < 4000; ++i) {
        const std::uint64_t lba = rng() % (capacity - 32);
        const std::uint64_t n = 1 + rng() % 24;
        lrbtree_range r{lba, n, linear_log::at(pos), 0, 0};
        ASSERT_EQ(lrbtree_update_ranges(map, &r, 1), 0);
        pos += n + rng() % 3;
    }
    const auto before = mapped_runs(capacity);
    ASSERT_GT(before.size(), 1000u);
    ASSERT_EQ(lrbtree_save(map), 0);

    mblk_log_sink log_sink;
    log_sink.ap = log.ap;
    log_sink.geometry = g();
    const mblk_packet_sink sink = mblk_log_sink_of(&log_sink);
    mblk_write_state state;
    state.sink = &sink;
    ASSERT_EQ(mblk_for_each(table, mblk_write_cb, &state), 0);
    const std::uint32_t blocks = table->count;
    EXPECT_EQ(state.written.load(), blocks);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state.completed.load() < blocks && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(state.completed.load(), blocks);
    EXPECT_EQ(state.first_error.load(), 0);
    EXPECT_GE(state.blocks_used.load(), 1u);
    close();

    // Restart: a new table from the card's packets, a new map loaded from it.
    lrbtree_destroy(&map);
    mblk_table_destroy(&table);
    ASSERT_EQ(mblk_table_init(&table, owner, 512, false), 0);
    std::uint32_t read_back = 0;
    for (std::uint16_t b = log.head; b != 0xFFFF; b = log.ebs[b].next) read_back += load_block(b);
    EXPECT_EQ(read_back, blocks);
    EXPECT_EQ(table->count, blocks);
    ASSERT_NO_FATAL_FAILURE(make_map(capacity));
    ASSERT_EQ(lrbtree_load(map), 0);
    EXPECT_EQ(mapped_runs(capacity), before);
}

TEST_F(mblk_log_card, a_payload_that_does_not_make_whole_blocks_is_refused) {
    mblk_log_sink log_sink;
    log_sink.geometry.payload_size = 768;
    const mblk_packet_sink sink = mblk_log_sink_of(&log_sink);
    std::vector<std::uint8_t> page(MBLK_SIZE);
    EXPECT_EQ(sink.append(sink.context, LOG_OP_METADATA_BLOCK, 0, page.data(), MBLK_SIZE,
                          mblk_write_done, nullptr),
              -EINVAL);
}

}  // namespace
}  // namespace qvo::driver::test

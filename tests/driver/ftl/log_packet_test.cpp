// The packet format: labels, record lengths, the system LBA map, positions
// and the management records' layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/ftl/log_packet.h"

namespace qvo::driver::test {
namespace {

const log_geometry grid{16384, 10400, 512, 520};

TEST(log_label, bytes_are_opcode_then_high_lba_parts_then_low_word) {
    std::uint8_t label[8];
    log_label_write(label, LOG_OP_SYSTEM, 0xAB'CDEF'1234'5678ull);
    const std::uint8_t want[8] = {0xA0, 0xAB, 0xEF, 0xCD, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(label, want, 8), 0);
    std::uint8_t op;
    std::uint64_t lba;
    log_label_read(label, &op, &lba);
    EXPECT_EQ(op, 0xA0);
    EXPECT_EQ(lba, 0xAB'CDEF'1234'5678ull);
    EXPECT_EQ(log_label_lba(log_label_word(0x90, 0x12'3456'789A'BCDEull)), 0x12'3456'789A'BCDEull);
}

TEST(log_label, data_opcode_follows_the_system_boundary) {
    EXPECT_EQ(log_data_opcode(0), LOG_OP_DATA);
    EXPECT_EQ(log_data_opcode(SYS_LBA_BASE - 1), LOG_OP_DATA);
    EXPECT_EQ(log_data_opcode(SYS_LBA_BASE), LOG_OP_SYSTEM);
}

TEST(log_record_length, table_of_opcodes) {
    struct row {
        std::uint8_t opcode;
        long length;
    } rows[] = {
        {0x84, -22},  {0x85, 10400}, {0x87, 40},  {0x88, 520}, {0x89, 40},
        {0x8A, 4104}, {0x8B, 48},    {0x8D, 520}, {0x8E, 520}, {0x8F, 520},
        {0x90, 520},  {0x98, 520},   {0x9A, 520}, {0x9B, 520}, {0xA0, 520},
        {0xA8, 520},  {0xF3, 8},     {0xF7, 8},   {0xFA, 8},   {0xFF, 8},
        {0x00, -22},  {0x86, -22},   {0x8C, -22}, {0xB0, -22}, {0xF0, -22},
    };
    for (const row& r : rows)
        EXPECT_EQ(log_record_length(r.opcode, grid), r.length) << std::hex << int(r.opcode);
}

TEST(sys_lba, ranges_classify_at_their_edges) {
    struct row {
        std::uint64_t lba;
        sys_lba_kind kind;
    } rows[] = {
        {0x1234, sys_lba_user},
        {SYS_LBA_BASE - 1, sys_lba_user},
        {SYS_LBA_BASE, sys_lba_unknown},
        {SYS_LBA_UNITS, sys_lba_units},
        {SYS_LBA_UNITS + 0x3FFF, sys_lba_units},
        {SYS_LBA_UNITS + 0x4000, sys_lba_unknown},
        {SYS_LBA_VBM + 0xFFFFFF, sys_lba_vbm},
        {SYS_LBA_BLOCK_FILE + 0x1FFFF, sys_lba_block_file},
        {SYS_LBA_EB_NOTE + 5, sys_lba_eb_note},
        {0xFF'FFFF'FFFF'79D0ull, sys_lba_erase_note},
        {0xFF'FFFF'FFFF'79DFull, sys_lba_erase_note},
        {0xFF'FFFF'FFFF'79E0ull, sys_lba_trim_note},
        {0xFF'FFFF'FFFF'79F5ull, sys_lba_atomic_discard},
        {0xFF'FFFF'FFFF'7A00ull, sys_lba_eb_index},
        {0xFF'FFFF'FFFF'7DFFull, sys_lba_eb_index},
        {0xFF'FFFF'FFFF'7E00ull, sys_lba_unknown},
        {SYS_LBA_CHECKPOINT_NOTE, sys_lba_unknown},
    };
    for (const row& r : rows) EXPECT_EQ(sys_lba_classify(r.lba), r.kind) << std::hex << r.lba;
}

TEST(log_positions, compact_addresses_round_trip_and_mark_none_below_16) {
    std::uint32_t block, packet;
    EXPECT_FALSE(log_compact_decode(15, 100, &block, &packet));
    std::uint64_t a = log_compact_addr(3, 100, 100);  // the last slot + 1 still belongs to block 3
    EXPECT_EQ(a, 3u * 101 + 100 + 16);
    ASSERT_TRUE(log_compact_decode(a, 100, &block, &packet));
    EXPECT_EQ(block, 3u);
    EXPECT_EQ(packet, 100u);
    EXPECT_EQ(log_address(64, 5), (64ull << 24) | 5);
}

TEST(metadata_block_packets, ids_map_to_consecutive_lbas_and_back) {
    const std::uint64_t id = 0xE0'0000'0000'1234ull;
    EXPECT_EQ(mblk_packets(512), 8u);
    EXPECT_EQ(mblk_packets(4096), 1u);
    EXPECT_EQ(mblk_packet_lba(id, 0), 0x1234u * 8);
    EXPECT_EQ(mblk_packet_lba(id, 7), 0x1234u * 8 + 7);
    EXPECT_EQ(mblk_id_from_lba(mblk_packet_lba(id, 0)), id);
}

TEST(management_records, fixed_labels_and_fields) {
    std::uint8_t buf[88];
    std::uint8_t op;
    std::uint64_t lba;
    EXPECT_EQ(log_checkpoint_note_build(buf, 77), 40u);
    log_label_read(buf, &op, &lba);
    EXPECT_EQ(op, 0x87);
    EXPECT_EQ(lba, SYS_LBA_CHECKPOINT_NOTE);
    EXPECT_EQ(buf[12], 77);

    EXPECT_EQ(log_metadata_header_build(buf), 40u);
    EXPECT_EQ(buf[0], 0x89);
    EXPECT_EQ(buf[12] | buf[13] << 8, 0xF06);

    EXPECT_EQ(log_metadata_trailer_build(buf, 7, 9, 0x4000), 48u);
    EXPECT_EQ(buf[0], 0x8B);
    EXPECT_EQ(buf[10], 7);
    EXPECT_EQ(buf[12], 9);
    EXPECT_EQ(buf[17], 0x40);

    log_erase_note n{true, 42, 1000, 0x5F5E1000, {}};
    n.bank_masks[3] = 0x3FFFFFFF;
    EXPECT_EQ(log_erase_note_build(buf, n), 88u);
    log_erase_note back{};
    log_erase_note_parse(buf, &back);
    EXPECT_TRUE(back.in_progress);
    EXPECT_EQ(back.block, 42);
    EXPECT_EQ(back.erase_count, 1000u);
    EXPECT_EQ(back.bank_masks[3], 0x3FFFFFFFu);
}

TEST(trim_note, holds_twenty_ranges_at_512_bytes_and_refuses_the_next) {
    EXPECT_EQ(log_trim_note_capacity(512), 20u);
    EXPECT_EQ(log_trim_note_capacity(4096), 170u);
    std::vector<std::uint8_t> note(512);
    EXPECT_EQ(log_trim_note_start(note.data(), false, {8, 100, 0}), 40u);
    for (std::uint32_t i = 1; i < 20; ++i)
        EXPECT_EQ(log_trim_note_add(note.data(), 512, {1, 200 + i, i}), 40u + 24 * i);
    EXPECT_EQ(log_trim_note_add(note.data(), 512, {1, 999, 0}), 0u);
    EXPECT_EQ(log_trim_note_count(note.data()), 20);
    log_trim_range r = log_trim_note_range(note.data(), 19);
    EXPECT_EQ(r.first_lba, 219u);
    EXPECT_EQ(r.stamp, 19u);
    std::uint8_t op;
    std::uint64_t lba;
    log_label_read(note.data(), &op, &lba);
    EXPECT_EQ(lba, SYS_LBA_TRIM_NOTE);
    log_trim_note_start(note.data(), true, {1, 1, 0});
    EXPECT_EQ(note[0], 0xA8);
}

TEST(atomic_discard_note, two_entries_fit_three_are_refused) {
    std::uint8_t buf[64];
    log_discard_entry e[3] = {{64, 10, 20, 5}, {128, 0, 3, 6}, {192, 0, 1, 7}};
    EXPECT_EQ(log_atomic_discard_build(buf, e, 2), 64);
    EXPECT_EQ(buf[10], 2);
    EXPECT_EQ(buf[16 + 24 + 20], 6);  // block of entry 1
    EXPECT_EQ(log_atomic_discard_build(buf, e, 3), -22);
}

}  // namespace
}  // namespace qvo::driver::test

#include <gtest/gtest.h>

#include <cstring>

#include "bdev_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/port/kqvo_mem.h"

namespace qvo::driver::test {
namespace {

using erase_blocks = bdev_device;

TEST_F(erase_blocks, geometry_record_carries_the_figures_at_their_answer_offsets)
{
    tables();
    const auto* w = reinterpret_cast<const std::uint8_t*>(&bdev()->geo.wire);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, w + at, 4);
        return v;
    };
    auto u64 = [&](std::size_t at) {
        std::uint64_t v;
        std::memcpy(&v, w + at, 8);
        return v;
    };
    std::uint16_t lebs;
    std::memcpy(&lebs, w, 2);
    EXPECT_EQ(lebs, 6);
    EXPECT_EQ(u32(4), 1u);
    EXPECT_EQ(u32(16), 2u);
    EXPECT_EQ(u32(20), 4u);
    EXPECT_EQ(u32(28), 4u);
    EXPECT_EQ(u32(80), 8u);  // 4 rows x 2 banks
    EXPECT_EQ(u32(100), 16384u);
    EXPECT_EQ(u32(104), 17600u);
    EXPECT_EQ(u64(48), 8u * 16384u);
    EXPECT_EQ(u64(64), 8u * 17600u);
    EXPECT_EQ(u32(92), 4096u);
    EXPECT_EQ(u32(96), 304u);
    EXPECT_EQ(u32(136), 1024u);
    EXPECT_EQ(u32(140), 1100u);
    EXPECT_EQ(u32(156), 1u);
    EXPECT_EQ(u32(184), 512u);
    EXPECT_EQ(u32(216), 200u);
    EXPECT_EQ(u32(208), 1000u);
}

TEST_F(erase_blocks, geometry_without_usable_figures_is_refused)
{
    struct bad {
        const char* name;
        void (*change)(nand_geometry_source&);
    } cases[] = {
        {"no blocks", [](nand_geometry_source& s) { s.erase_blocks = 0; }},
        {"too many blocks", [](nand_geometry_source& s) { s.erase_blocks = 70000; }},
        {"nine banks", [](nand_geometry_source& s) { s.banks = 9; }},
        {"31 pads", [](nand_geometry_source& s) { s.total_pads = 31; }},
        {"more data pads than pads", [](nand_geometry_source& s) { s.data_pads = 5; }},
        {"three planes", [](nand_geometry_source& s) { s.planes = 3; }},
        {"no ECC chunk", [](nand_geometry_source& s) { s.ecc_chunk_size = 0; }},
        {"chunk beyond the page", [](nand_geometry_source& s) { s.ecc_chunk_size_raw = 5000; }},
        {"bank pages beyond 16 bits", [](nand_geometry_source& s) { s.pages_per_block = 40000; }},
    };
    for (const auto& c : cases) {
        nand_geometry_source s = small_geometry();
        c.change(s);
        nand_geometry g{};
        EXPECT_EQ(nand_geometry_build(&g, s), -22) << c.name;
    }
}

TEST_F(erase_blocks, set_up_refuses_a_repeat_and_a_zero_count_and_survives_no_memory)
{
    nand_bdev* b = bdev();
    ASSERT_EQ(nand_geometry_build(&b->geo, small_geometry()), 0);
    EXPECT_EQ(leb_state_init(nd(), 0), -22);
    qvo::kernel::pool_fail_after_for_test(KQVO_TAG_LARGE, 0, 1);
    EXPECT_EQ(leb_state_init(nd(), 6), -12);
    qvo::kernel::pool_fail_clear_for_test();
    EXPECT_EQ(b->leb_count, 0u);
    EXPECT_EQ(leb_usable_size(nd(), 0), 0u);  // no tables: every size is 0
    ASSERT_EQ(leb_state_init(nd(), 6), 0);
    EXPECT_EQ(leb_state_init(nd(), 6), -22);
    leb_state* s = leb_get(nd(), 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->last_index, 0xFFFF);
    EXPECT_EQ(s->pool_prev, 0xFFFF);
    EXPECT_EQ(s->bank_layouts[7].sticky, -1);
    EXPECT_EQ(s->ecc_aux[479], 0xFFFF);
    EXPECT_EQ(leb_get(nd(), 6), nullptr);
}

struct bank_case {
    const char* name;
    std::uint32_t parity_pads, data_pads, planes, mask;
    std::uint16_t seed;
    bool split;
    std::uint32_t program_unit;
    std::uint32_t parity_pad, use_pads, raw, data, plane0, plane1;
};

class bank_layout : public bdev_device, public ::testing::WithParamInterface<bank_case> {};

TEST_P(bank_layout, follows_the_good_pads)
{
    const bank_case& c = GetParam();
    nand_geometry_source s = small_geometry();
    s.parity_pads = c.parity_pads;
    s.data_pads = c.data_pads;
    s.planes = c.planes;
    tables(s);
    bdev()->geo.program_unit = c.program_unit;
    leb_state* l = leb_get(nd(), 2);
    l->seed = c.seed;
    if (c.split)
        l->flags |= leb_flag_plane_split;
    l->bank_layouts[1].mask = c.mask;
    leb_bank_update_usable(nd(), 2, 1);
    const leb_bank_layout& b = l->bank_layouts[1];
    EXPECT_EQ(b.parity_pad, c.parity_pad);
    EXPECT_EQ(b.use_pads, c.use_pads);
    EXPECT_EQ(b.raw_bytes, c.raw);
    EXPECT_EQ(b.data_bytes, c.data);
    EXPECT_EQ(b.plane0_bytes, c.plane0);
    EXPECT_EQ(b.plane1_bytes, c.plane1);
    EXPECT_EQ(b.sticky, -1);
}

INSTANTIATE_TEST_SUITE_P(
    cases, bank_layout,
    ::testing::Values(
        bank_case{"all_pads", 0, 4, 1, 0xF, 0, false, 1100, 0xFFFFFFFF, 4, 17600, 16384, 17600, 0},
        bank_case{"parity_seed0_is_highest_pad", 1, 4, 1, 0xF, 0, false, 1100, 3, 3, 13200, 12288, 13200, 0},
        bank_case{"parity_seed1_is_next", 1, 4, 1, 0xF, 1, false, 1100, 2, 3, 13200, 12288, 13200, 0},
        // Pads 0, 1, 3 with seed 5: rank 3 - 1 - 2 = 0, the lowest good pad.
        bank_case{"parity_over_a_holed_mask", 1, 4, 1, 0xB, 5, false, 1100, 0, 2, 8800, 8192, 8800, 0},
        bank_case{"data_pads_limit_the_mask", 0, 3, 1, 0xF, 0, false, 1100, 0xFFFFFFFF, 3, 13200, 12288, 13200, 0},
        bank_case{"no_good_pad", 0, 4, 1, 0x0, 0, false, 1100, 0xFFFFFFFF, 0, 0, 0, 0, 0},
        // 4400 raw bytes trimmed against a 3300-byte program unit: 3300.
        bank_case{"trimmed_to_the_program_unit", 0, 4, 1, 0x1, 0, false, 3300, 0xFFFFFFFF, 1, 3300, 3072, 3300, 0},
        // 4400 against 4000: chunks come off down to one, which is nothing.
        bank_case{"trimmed_to_nothing", 0, 4, 1, 0x1, 0, false, 4000, 0xFFFFFFFF, 1, 0, 0, 0, 0},
        bank_case{"two_planes", 0, 4, 2, 0x3, 0, false, 1100, 0xFFFFFFFF, 2, 17600, 16384, 8800, 8800},
        bank_case{"two_planes_split", 0, 4, 2, 0x1, 0, true, 3300, 0xFFFFFFFF, 1, 6600, 6144, 3300, 3300},
        // 26400 raw bytes over two planes is three 8800-byte program units, but unsplit
        // each plane takes half: chunks come off until it is a multiple of 17600.
        bank_case{"two_planes_unsplit_trimmed_to_twice_the_unit", 0, 4, 2, 0x7, 0, false, 8800, 0xFFFFFFFF, 3,
                  17600, 16384, 8800, 8800}),
    [](const auto& p) { return std::string(p.param.name); });

// The parity pad rotates one usable pad lower per rotation step, wrapping
// after as many steps as there are usable pads.
TEST(pad_parity, rotates_downward_over_the_usable_pads) {
    struct parity_case {
        bool parity;
        std::uint32_t mask;
        std::uint16_t rotation;
        int pad;
    };
    const parity_case cases[] = {
        {true, 0b1011, 0, 3},      {true, 0b1011, 1, 1},   {true, 0b1011, 2, 0},
        {true, 0b1011, 3, 3},      {true, 0b100000, 0, 5}, {true, 0b100000, 7, 5},
        {true, 0, 0, -1},          {false, 0b1011, 0, -1}, {true, 0xFFFFFFFF, 0, 31},
        {true, 0xFFFFFFFF, 31, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pad_parity_select(c.parity, c.mask, c.rotation), c.pad)
            << std::hex << c.mask << " rotation " << std::dec << c.rotation;
}

TEST_F(erase_blocks, offsets_walk_rows_then_banks)
{
    tables();
    // Block 1 with bank 1 down to two pads: rows of 16384 + 8192 bytes.
    leb_get(nd(), 1)->bank_layouts[1].mask = 0x3;
    leb_bank_update_usable(nd(), 1, 1);
    EXPECT_EQ(leb_usable_size(nd(), 1), 24576u);
    EXPECT_EQ(leb_page_offset(nd(), 1, 2), 24576u);  // page `banks` = one row
    EXPECT_EQ(leb_page_offset(nd(), 1, 3), 24576u + 16384u);
    EXPECT_EQ(leb_capacity_cached(nd(), 1), 4u * 24576u);

    struct {
        std::uint64_t offset;
        std::uint16_t page;
        std::uint32_t in_page;
    } rows[] = {{0, 0, 0}, {16383, 0, 16383}, {16384, 1, 0}, {24575, 1, 8191}, {24576, 2, 0}, {3 * 24576 + 20000, 7, 3616}};
    for (const auto& r : rows) {
        leb_page_addr out{};
        leb_offset_to_page(nd(), {r.offset, 1}, &out);
        EXPECT_EQ(out.leb, 1);
        EXPECT_EQ(out.page, r.page) << r.offset;
        EXPECT_EQ(out.offset, r.in_page) << r.offset;
        std::uint32_t page_bytes = 0;
        const leb_addr back = leb_addr_unpack(nd(), media_addr_pack(1, out.page, out.offset), &page_bytes);
        EXPECT_EQ(back.offset, r.offset);
        EXPECT_EQ(page_bytes, out.page % 2 ? 8192u : 16384u);
    }
    std::uint32_t none_bytes = 7;
    const leb_addr none = leb_addr_unpack(nd(), media_addr_pack(0xFFFF, 3, 5), &none_bytes);
    EXPECT_EQ(none.offset, 0u);
    EXPECT_EQ(none.leb, 0xFFFF);
    EXPECT_EQ(none_bytes, 0u);
}

TEST_F(erase_blocks, a_recomputed_bank_clears_the_cached_capacity)
{
    tables();
    EXPECT_EQ(leb_capacity_cached(nd(), 0), 4u * 32768u);
    leb_pad_update_usable(nd(), 0, 4 + 2);  // bank 1, pad 2
    EXPECT_EQ(leb_get(nd(), 0)->bank_layouts[1].mask, 0xBu);
    EXPECT_EQ(leb_capacity_cached(nd(), 0), 4u * (16384u + 12288u));
}

TEST_F(erase_blocks, cursors_move_bank_page_by_bank_page)
{
    tables();
    std::uint64_t at = media_addr_pack(3, 0, 17000);
    ASSERT_EQ(leb_cursor_advance(nd(), &at, 600), 0);  // exactly the rest of the bank page
    EXPECT_EQ(at, media_addr_pack(3, 1, 0));
    ASSERT_EQ(leb_cursor_advance(nd(), &at, 17600 + 10), 0);
    EXPECT_EQ(at, media_addr_pack(3, 2, 10));
    std::uint64_t last = media_addr_pack(3, 7, 100);
    EXPECT_EQ(leb_cursor_advance(nd(), &last, 17600), -22);
    EXPECT_EQ(last, media_addr_pack(3, 7, 100));  // unchanged on failure

    std::uint64_t data = media_addr_pack(3, 0, 16000);
    ASSERT_EQ(media_addr_advance(nd(), &data, 384 + 16384 + 5), 0);
    EXPECT_EQ(data, media_addr_pack(3, 2, 5));
    std::uint64_t end = media_addr_pack(3, 6, 0);
    EXPECT_EQ(media_addr_advance(nd(), &end, 2 * 16384 + 1), -22);
}

TEST_F(erase_blocks, plane_data_splits_a_bank_page_at_the_first_plane)
{
    nand_geometry_source s = small_geometry();
    s.planes = 2;
    tables(s);
    // Two planes, every pad: 35200 raw bytes, 17600 in each plane.
    EXPECT_EQ(leb_bank_plane_data(nd(), 0, 0, false), 16384u);
    EXPECT_EQ(leb_bank_plane_data(nd(), 0, 0, true), 16384u);
}

TEST_F(erase_blocks, media_state_rises_and_restarts_only_from_erased_or_unknown)
{
    tables();
    struct {
        int from, to, expect;
    } rows[] = {{0, 2, 2}, {3, 2, 3}, {3, 5, 5}, {7, 2, 2}, {5, 0, 0}, {6, 6, 6}, {5, 1, 5}};
    for (const auto& r : rows) {
        leb_get(nd(), 0)->media_state = static_cast<std::int8_t>(r.from);
        leb_set_media_state(nd(), 0, r.to);
        EXPECT_EQ(leb_get(nd(), 0)->media_state, r.expect) << r.from << "->" << r.to;
    }
    EXPECT_STREQ(leb_media_state_name(7), "ERASED_FULL");
    EXPECT_STREQ(leb_media_state_name(3), "PARTIAL_WRITEABLE");
}

TEST_F(erase_blocks, erase_completion_clears_the_block_and_counts_it)
{
    tables();
    leb_state* l = leb_get(nd(), 4);
    l->seed = 77;
    l->bank_reads[1] = 9;
    l->last_index = 3;
    l->marks = 0x3;
    l->index_units = 12;
    l->fail_map[2] = 0x10;
    l->media_state = leb_full_closed;
    leb_erase_completed(nd(), 4);
    EXPECT_EQ(l->erase_count, 1u);
    EXPECT_EQ(l->seed, 0);
    EXPECT_EQ(l->variant, 255);
    EXPECT_EQ(l->bank_reads[1], 0u);
    EXPECT_EQ(l->last_index, 0xFFFF);
    EXPECT_EQ(l->marks, 0x2);
    EXPECT_EQ(l->index_units, 0u);
    EXPECT_EQ(l->fail_map[2], 0u);
    EXPECT_EQ(l->media_state, leb_erased_full);
    EXPECT_EQ(bdev()->erases_completed, 1u);
    EXPECT_EQ(bdev()->erase_bytes, 4u * 32768u);
}

TEST_F(erase_blocks, correction_notes_keep_the_highest_level_and_count_per_pad)
{
    tables(wide_geometry());
    leb_note_ecc_correction(nd(), 2, 75, 10);
    leb_note_ecc_correction(nd(), 2, 75, 5);
    leb_state* l = leb_get(nd(), 2);
    EXPECT_EQ(l->ecc_max[75], 10);
    EXPECT_EQ(l->ecc_seen[2], 1u << 11);
    for (int i = 0; i < 300; ++i)
        leb_note_ecc_correction(nd(), 2, 75, 1);
    std::uint8_t table[8][30] = {};
    leb_ecc_table_take(nd(), table);
    EXPECT_EQ(table[1][15], 255);  // position 75: bank 1, plane 0, pad 15; saturated
    leb_ecc_table_take(nd(), table);
    EXPECT_EQ(table[1][15], 0);  // taken and cleared
}

TEST_F(erase_blocks, pads_check_wants_more_good_pads_than_the_minimum)
{
    tables();
    EXPECT_EQ(leb_pads_check(nd(), 0), 0);
    leb_get(nd(), 0)->bank_layouts[1].saved_mask = 0x1;  // one pad, minimum 1
    EXPECT_EQ(leb_pads_check(nd(), 0), -28);
    leb_reset_pads(nd(), 0);
    EXPECT_EQ(leb_get(nd(), 0)->bank_layouts[1].mask, 0x1u);
    EXPECT_EQ(leb_usable_size(nd(), 0), 16384u + 4096u);
}

// A failure report keeps only the pads the block still uses; one that names
// nothing else is dropped whole.
TEST_F(erase_blocks, failed_pad_reports_keep_only_the_blocks_good_pads) {
    tables();
    leb_get(nd(), 2)->bank_layouts[1].saved_mask = 0xB;  // bank 1 lost pad 2
    leb_reset_pads(nd(), 2);
    auto bit = [](unsigned bank, unsigned pad) { return bank * 4 + pad; };  // one plane, 4 pads
    std::uint64_t report[8] = {};
    report[0] = 1ull << bit(1, 2) | 1ull << bit(0, 3) | 1ull << 40;  // 40: past 2 banks x 4 pads
    EXPECT_FALSE(pad_bitmap_filter(nd(), 2, report));
    EXPECT_EQ(report[0], 1ull << bit(0, 3));
    std::uint64_t stale[8] = {1ull << bit(1, 2)};
    EXPECT_TRUE(pad_bitmap_filter(nd(), 2, stale)) << "only a pad the block no longer uses";
    EXPECT_EQ(stale[0], 0u);
    std::uint64_t other[8] = {1ull << bit(1, 2)};
    EXPECT_FALSE(pad_bitmap_filter(nd(), 3, other)) << "another block still uses it";
}

TEST_F(erase_blocks, the_packet_area_ends_on_the_packet_grid)
{
    tables();
    // Header 1024 (one chunk), packets of 520 bytes over 131072 bytes.
    const log_geometry& d = bdev()->geo.default_geometry;
    EXPECT_EQ(leb_packet_area_end(nd(), 0, d), 1024u + 520u * 250u);
    EXPECT_EQ(bdev()->capacity_cache[0][1], 1024u + 520u * 250u);  // cached for the default grid
    log_geometry footer = d;
    footer.tail_reserve = 4096;
    EXPECT_EQ(leb_packet_area_end(nd(), 0, footer), 1024u + 520u * 242u);
    log_geometry none = d;
    none.packet_size = 0;
    EXPECT_EQ(leb_packet_area_end(nd(), 0, none), 1024u);
}

TEST_F(erase_blocks, room_to_the_page_end_moves_to_the_next_page_on_the_grid)
{
    tables();
    const log_geometry& d = bdev()->geo.default_geometry;
    struct {
        std::uint64_t offset;
        std::uint32_t need, result;
        std::uint64_t moved_to;
    } rows[] = {
        {1024, 100, 0, 1024},             // fits in the bank page
        {16000, 1000, 384 + 240, 16624},  // 384 to the page end, 240 onto the grid
        {16000, 384, 0, 16000},           // exactly fits
        {120000, 10, 104, 120104},        // last page: its end lies ahead, no room
        {131050, 10, 0, 131050},          // past the packet area
    };
    for (const auto& r : rows) {
        leb_addr at{r.offset, 0};
        EXPECT_EQ(leb_bytes_to_page_end(nd(), d, &at, r.need), r.result) << r.offset;
        EXPECT_EQ(at.offset, r.moved_to) << r.offset;
    }
}

using erased_pool = bdev_device;

std::vector<std::uint16_t> drain(nand_dev* nd)
{
    std::vector<std::uint16_t> out;
    std::uint16_t leb;
    while (leb_pool_take(nd, &leb) == 0)
        out.push_back(leb);
    return out;
}

TEST_F(erased_pool, orders_by_erase_count_and_keeps_insertion_order_among_equals)
{
    tables();
    const std::uint32_t counts[6] = {5, 1, 6, 3, 1, 9};
    for (unsigned i = 0; i < 6; ++i)
        leb_get(nd(), i)->erase_count = counts[i];
    for (std::uint16_t leb : {0, 5, 3, 2})
        leb_pool_insert(nd(), leb);
    leb_pool_insert(nd(), 3);  // already in: ignored
    EXPECT_EQ(leb_pool_count(nd()), 4);
    EXPECT_EQ(leb_pool_capacity(nd()), 4u * 4u * 32768u);
    // Each take below meets a head run of one block, so it is the head.
    EXPECT_EQ(drain(nd()), (std::vector<std::uint16_t>{3, 0, 2, 5}));
    EXPECT_EQ(leb_pool_count(nd()), 0);
    EXPECT_EQ(leb_pool_capacity(nd()), 0u);
    std::uint16_t leb;
    EXPECT_EQ(leb_pool_take(nd(), &leb), -28);
}

TEST_F(erased_pool, a_take_picks_within_the_least_worn_run)
{
    tables();
    for (std::uint16_t leb : {1, 4, 0})
        leb_get(nd(), leb)->erase_count = leb == 0 ? 2 : 1;
    for (std::uint16_t leb : {0, 1, 4})
        leb_pool_insert(nd(), leb);
    // Run of blocks 1 and 4 (count 1): the clock picks which.
    qvo::kernel::clock_advance_for_test(1000001 - qvo::kernel::clock_us() % 2);  // odd microsecond
    std::uint16_t leb = 0;
    ASSERT_EQ(leb_pool_take(nd(), &leb), 0);
    EXPECT_EQ(leb, 4);
    EXPECT_EQ(drain(nd()), (std::vector<std::uint16_t>{1, 0}));
    for (std::uint16_t b : {0, 1, 4})
        EXPECT_EQ(leb_get(nd(), b)->pool_next, 0xFFFF);
}

}  // namespace
}  // namespace qvo::driver::test

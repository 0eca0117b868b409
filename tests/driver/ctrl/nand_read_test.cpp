// Read commands: pad selection, the plane split and the streams, against
// exact entries.
#include "driver/ctrl/nand_read.h"

#include <gtest/gtest.h>

#include "nand_cmd_fixture.h"

namespace qvo::driver::test {
namespace {

using entries = std::vector<cmd_entry_seen>;

std::vector<cmd_entry_seen> column(unsigned bank, std::uint32_t value)
{
    std::uint32_t lane = 0x9C + 32 * bank;
    return {{(value & 0xFF) * 0x01010101u, lane}, {((value >> 8) & 0xFF) * 0x01010101u, lane}};
}

std::uint32_t tag_word(const nand_cmd_request& r, unsigned record)
{
    return (static_cast<std::uint32_t>(r.hw_queue) << 15 | r.tag) << 9 | record;
}

TEST(pad_span, pads_inside_and_outside_a_range)
{
    struct span_case {
        std::uint32_t t, r, s, n, w;
        bool want;
    } cases[] = {
        {0xFF, 8, 0, 8, 3, true},    // whole rows hold every pad
        {0xFF, 8, 3, 12, 0, true},
        {0xFF, 8, 0, 2, 1, true},
        {0xFF, 8, 0, 2, 2, false},
        {0xFF, 8, 5, 4, 0, true},    // sectors 5..8 wrap to pad 0
        {0xFF, 8, 5, 4, 4, false},
        {0xFF, 8, 5, 4, 7, true},
        {0x1FB, 8, 1, 2, 2, false},  // pad 2 carries no data
        {0x1FB, 8, 1, 2, 3, true},   // sectors 1 and 2 are on pads 1 and 3
        {0x1FB, 8, 1, 2, 4, false},
        {0xFF, 8, 0, 0, 0, false},   // nothing read
    };
    for (const auto& c : cases)
        EXPECT_EQ(pad_in_read_span(c.t, c.r, c.s, c.n, c.w), c.want)
            << std::hex << c.t << std::dec << " s " << c.s << " n " << c.n << " w " << c.w;
}

struct read_fixture : encoder_fixture {
    read_fixture()
    {
        request.tag = 0x21;
        request.hw_queue = 1;
    }
    // Bank 0 with pad 2 bad: data pads 0,1,3..8, parity pad 9.
    void holed_bank()
    {
        nand_cmd_geometry g = small_geometry();
        g.total_pads = 10;
        configure(g);
        banks[0] = {0x3FB, 0x1FB, 8, 9, {16 * 1024, 16 * 1024}};
    }
    read_pads select(std::uint32_t sector, std::uint32_t sectors, std::uint32_t* length_out = nullptr,
                     int* result = nullptr)
    {
        read_pads out;
        std::uint32_t length = sectors * 1024;
        int r = read_pad_select(&nd, &request, block, 0, sector * 1024, &length, &out);
        if (length_out)
            *length_out = length;
        if (result)
            *result = r;
        return out;
    }
};

TEST_F(read_fixture, pad_selection_of_ordinary_reads)
{
    holed_bank();
    struct select_case {
        std::uint32_t sector, sectors;
        std::uint32_t mask, first, row;
        int partial;
    } cases[] = {
        {5, 4, 0x1C1, 6, 0, 1},  // from the sixth data pad: sixth, seventh, eighth and first
        {13, 4, 0x1C1, 6, 1, 1}, // the same a row further
        {0, 1, 0x001, 0, 0, 1},
        {2, 1, 0x008, 3, 0, 1},  // the third data pad is pad 3
        {3, 8, 0x1FB, 4, 0, 0},  // a whole row's worth: every data pad, no hint
        {0, 20, 0x1FB, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int partial = -1;
        read_pads got = select(c.sector, c.sectors, nullptr, &partial);
        EXPECT_EQ(got.pad_mask, c.mask) << c.sector << "+" << c.sectors;
        EXPECT_EQ(got.first_pad, c.first) << c.sector << "+" << c.sectors;
        EXPECT_EQ(got.row, c.row) << c.sector << "+" << c.sectors;
        EXPECT_EQ(partial, c.partial) << c.sector << "+" << c.sectors;
        EXPECT_EQ(got.rebuild_code, 0u);
    }
}

TEST_F(read_fixture, a_skipped_pad_inside_the_range_widens_it_to_whole_rows)
{
    holed_bank();
    request.flags = nrf_rebuild;
    request.skipped_pad[0] = 3;
    std::uint32_t length = 0;
    int partial = -1;
    read_pads got = select(1, 3, &length, &partial);  // pads 1, 3, 4
    EXPECT_EQ(got.pad_mask, 0x3F3u);                   // every good pad but 3, parity included
    EXPECT_EQ(got.rebuild_code, 3u << 5 | 9);
    EXPECT_EQ(got.bytes_before, 1u * 960);              // pad 0 before the range
    EXPECT_EQ(got.bytes_after, 4u * 960);               // pads 5..8 after it
    EXPECT_EQ(length, 8u * 1024);
    EXPECT_EQ(got.first_pad, 0u);
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(request.skipped_pad[0], 3);
}

TEST_F(read_fixture, a_skipped_pad_outside_the_range_is_forgotten)
{
    holed_bank();
    request.flags = nrf_rebuild;
    request.skipped_pad[0] = 8;
    std::uint32_t length = 0;
    read_pads got = select(1, 3, &length);
    EXPECT_EQ(got.pad_mask, 0x1Au);
    EXPECT_EQ(got.rebuild_code, 0u);
    EXPECT_EQ(length, 3u * 1024);
    EXPECT_EQ(request.skipped_pad[0], -1);

    request.flags = 0;  // without the rebuild flag the pad is left as it is
    request.skipped_pad[0] = 3;
    select(1, 3);
    EXPECT_EQ(request.skipped_pad[0], 3);
}

// Stripe page 6: bank 2, page 1 of the block.
constexpr std::uint32_t page6_row_0 = 10u << 9 | 1;
constexpr std::uint32_t page6_row_1 = 11u << 9 | 1;
constexpr std::uint32_t lane2 = 0x9C + 64;

TEST_F(read_fixture, a_range_in_plane_1_is_a_single_plane_read_there)
{
    // Sector 24: plane 1 starts at sector 16, so row 3 of the page unit is
    // row 1 of plane 1.
    std::uint64_t m = nand_media_address(5, 6, 24 * 1024);
    std::uint32_t length = 4 * 1024, before = 9, after = 9;
    EXPECT_EQ(read_commands_build(&nd, &request, block, m, &length, false, &before, &after), 0);
    entries want = entries{{0x0F, 0x48}, {4, 0x3C}} + column(2, 1024) + lane_row(page6_row_1, lane2) +
                   entries{{2u << 28 | 1u << 27 | 0x200000, 0x18C}, {tag_word(request, 0), 0x208}, {3u << 8 | 0x10, 0x204}};
    EXPECT_EQ(taken(), want);
    ASSERT_EQ(request.record_count, 1u);
    EXPECT_EQ(request.records[0].media_address, m);
    EXPECT_EQ(request.records[0].codewords, 4u);
    EXPECT_EQ(request.records[0].pad_mask, 0x0Fu);
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(request.level_outcomes[0], 1u);
}

TEST_F(read_fixture, a_range_across_the_planes_is_a_two_plane_read)
{
    // Sectors 12..19: the last four of plane 0 (row 1, from pad 4) and the
    // first four of plane 1.
    std::uint64_t m = nand_media_address(5, 6, 12 * 1024);
    std::uint32_t length = 8 * 1024, before = 0, after = 0;
    read_commands_build(&nd, &request, block, m, &length, false, &before, &after);
    entries pair = column(2, 1024) + lane_row(page6_row_0, lane2) + column(2, 0) + lane_row(page6_row_1, lane2);
    entries want = entries{{0xFF, 0x48}, {0xFF, 0x44}, {4, 0x3C}, {4, 0x40}} + pair + pair +
                   entries{{2u << 28 | 0x200000 | 4u << 5 | 5, 0x18C}, {tag_word(request, 0), 0x208},
                           {7u << 8 | 0x10, 0x204}};
    EXPECT_EQ(taken(), want);
}

TEST_F(read_fixture, doorbell_codes_of_raw_reads_and_the_hint_switch)
{
    struct code_case {
        std::uint64_t flags;
        std::uint32_t doorbell;
    } cases[] = {
        {0, 1u << 27 | 0x200000},
        {nrf_no_partial_hint, 0x200000},
        {nrf_raw, 1u << 27 | 0x200000 | 8},
    };
    for (const auto& c : cases) {
        request = {};
        request.flags = c.flags;
        std::uint32_t length = 2 * 1024, before, after;
        read_commands_build(&nd, &request, block, nand_media_address(5, 4, 0), &length, c.flags & nrf_raw, &before,
                            &after);
        auto got = taken();
        ASSERT_GE(got.size(), 10u);
        EXPECT_EQ(got[7], (cmd_entry_seen{c.doorbell, 0x18C})) << c.flags;
    }
}

TEST_F(read_fixture, data_offsets_become_raw_offsets)
{
    // Three codewords of data in: the read starts at the fourth raw codeword.
    nand_read_commands(&nd, &request, block, nand_media_address(5, 6, 3 * 960), 1024);
    ASSERT_EQ(request.record_count, 1u);
    EXPECT_EQ(request.records[0].media_address, nand_media_address(5, 6, 3 * 1024));
    EXPECT_EQ(request.records[0].pad_mask, 0x08u);
}

TEST_F(read_fixture, a_rebuild_read_fetches_whole_rows_and_names_the_pads)
{
    request.flags = nrf_rebuild;
    request.skipped_pad[2] = 2;
    std::uint64_t m = nand_media_address(5, 6, 1 * 1024);
    std::uint32_t length = 2 * 1024, before = 0, after = 0;
    read_commands_build(&nd, &request, block, m, &length, false, &before, &after);
    EXPECT_EQ(length, 8u * 1024);
    EXPECT_EQ(before, 1u);
    EXPECT_EQ(after, 5u);
    entries want = entries{{0x1FB, 0x48}, {8, 0x3C}} + column(2, 0) + lane_row(page6_row_0, lane2) +
                   entries{{2u << 28 | 0x200000, 0x18C}, {tag_word(request, 0), 0x208}, {7u << 8 | 0x10, 0x204},
                           {2u << 5 | 8, 0x1FC}};
    EXPECT_EQ(taken(), want);
    EXPECT_EQ(request.records[0].media_address, nand_media_address(5, 6, 0));
}

// ---- read levels ----

struct level_calls {
    int answer = 0;
    int calls = 0;
    bool force = false;
};
level_calls* levels = nullptr;

int level_hook(nand_dev*, nand_cmd_request*, std::uint64_t, unsigned, std::uint32_t, std::uint32_t, bool force)
{
    ++levels->calls;
    levels->force = force;
    return levels->answer;
}

struct level_fixture : read_fixture {
    level_fixture()
    {
        levels = &calls;
        nand_cmd_geometry g = small_geometry();
        g.eq_capable = true;
        g.eq_word0 = 1u << 30;
        configure(g);
        nd.cmd.read_level_apply = level_hook;
    }
    ~level_fixture() override { levels = nullptr; }
    level_calls calls;
};

TEST_F(level_fixture, the_level_outcome_shapes_the_read)
{
    struct level_case {
        int answer;
        bool raw;
        std::uint32_t doorbell;
        bool column_reset;
    } cases[] = {
        {0, false, 1u << 27 | 0x200000, false},
        {1, false, 1u << 27 | 0x200000 | 9, true},  // temporary level: code 9, then a column reset
        {2, false, 0x200000, false},                // a persistent set drops the partial hint
        {2, true, 1u << 27 | 0x200000 | 8, false},  // raw reads never change the level
    };
    for (const auto& c : cases) {
        calls = {c.answer, 0, true};
        request = {};
        request.flags = c.raw ? nrf_raw : 0;
        std::uint32_t length = 2 * 1024, before, after;
        int outcome = read_commands_build(&nd, &request, block, nand_media_address(5, 4, 0), &length, c.raw,
                                          &before, &after);
        auto got = taken();
        EXPECT_EQ(calls.calls, c.raw ? 0 : 1);
        if (!c.raw) {
            EXPECT_FALSE(calls.force);
        }
        EXPECT_EQ(outcome, c.raw ? 0 : c.answer);
        EXPECT_EQ(request.level_outcomes[c.raw ? 0 : c.answer], 1u);
        ASSERT_GE(got.size(), 10u);
        EXPECT_EQ(got[7], (cmd_entry_seen{c.doorbell, 0x18C})) << c.answer;
        EXPECT_EQ(got.size(), c.column_reset ? 12u : 10u) << c.answer;
    }
}

TEST_F(level_fixture, two_plane_reads_force_a_persistent_level)
{
    calls.answer = 2;
    std::uint32_t length = 8 * 1024, before, after;
    read_commands_build(&nd, &request, block, nand_media_address(5, 6, 12 * 1024), &length, false, &before, &after);
    EXPECT_EQ(calls.calls, 1);
    EXPECT_TRUE(calls.force);
}

TEST_F(level_fixture, without_equalization_no_level_is_asked_for)
{
    nand_cmd_geometry g = small_geometry();
    configure(g);
    calls.answer = 2;
    std::uint32_t length = 1024, before, after;
    EXPECT_EQ(read_commands_build(&nd, &request, block, nand_media_address(5, 4, 0), &length, false, &before, &after),
              0);
    EXPECT_EQ(calls.calls, 0);
}

// ---- whole-stripe read ----

TEST_F(read_fixture, a_stripe_read_takes_data_and_parity_pads)
{
    request.flags = nrf_piece_per_row;
    request.stripe_block = 5;
    request.stripe_page = 6;
    request.stripe_bank = 2;
    request.stripe_plane = 1;
    request.stripe_first_row = 1;
    request.stripe_rows = 2;
    request.record_count = 4;
    stripe_read_commands(&nd, &request, block);
    // Plane 1 starts 2 rows of 9 pads in: (16 KiB / 8) × 9, then one row more.
    std::uint32_t offset = 2048 * 9 + 1024 * 9;
    EXPECT_EQ(request.media_address, nand_media_address(5, 6, offset));
    EXPECT_EQ(request.sector_count, 18u);
    entries want = entries{{0x1FF, 0x48}, {18, 0x3C}} + column(2, 1024) + lane_row(page6_row_1, lane2) +
                   entries{{2u << 28 | 0x200000, 0x18C}, {tag_word(request, 0), 0x208}, {8u << 8 | 0x10, 0x204},
                           {8u << 8 | 0x10, 0x204}};
    EXPECT_EQ(taken(), want);
    ASSERT_EQ(request.record_count, 1u);
    EXPECT_EQ(request.records[0].codewords, 18u);
}

}  // namespace
}  // namespace qvo::driver::test

// The command encoders against the exact entries they must append.
#include "driver/ctrl/nand_cmd.h"

#include <gtest/gtest.h>

#include "nand_cmd_fixture.h"

namespace qvo::driver::test {
namespace {

using entries = std::vector<cmd_entry_seen>;

// ---- queue appends ----

TEST_F(encoder_fixture, appends_wrap_at_the_capacity_and_use_one_credit_each)
{
    nd.command_producer = hw_cmd_queue_capacity - 1;
    start = nd.command_producer;
    nd.cmd.queue.credits[0] = 10;
    hw_cmd_append(q(), 7, 0x20C);
    hw_cmd_append(q(), 8, 0x48);
    EXPECT_EQ(nd.command_producer, 1u);
    EXPECT_EQ(nd.cmd.queue.credits[0], 8);
    EXPECT_EQ(taken(), (entries{{7, 0x20C}, {8, 0x48}}));
}

// ---- row addresses ----

std::uint32_t fold_second_die(const nand_dev* nd, std::uint32_t row)
{
    return row < 2048 ? row : (1u << nd->cmd.geo.row_bits) | (row - 2048);
}

TEST_F(encoder_fixture, row_addresses_follow_block_plane_bank_and_page)
{
    struct row_case {
        std::uint32_t base, block, plane, bank, page, die_step, per_channel, row_bits;
        bool remap;
        std::uint32_t want;
    } cases[] = {
        {0, 5, 0, 0, 0, 0, 4, 11, false, 10u << 9},
        {0, 5, 1, 0, 0, 0, 4, 11, false, 11u << 9},
        {0, 5, 0, 3, 7, 0, 4, 11, false, 10u << 9 | 1},     // page 7 is bank 3's page 1
        {16, 5, 1, 0, 8, 0, 4, 11, false, 43u << 9 | 2},    // block range base
        {0, 5, 0, 2, 0, 1u << 20, 2, 11, false, 10u << 9 | 1u << 20},  // bank past the channel: die step
        {0, 5, 0, 1, 0, 1u << 20, 2, 11, false, 10u << 9},
        {0, 1024, 0, 0, 0, 0, 4, 12, true, 4096u << 9},     // row 2048 folds to the second die
        {0, 1023, 1, 0, 0, 0, 4, 12, true, 2047u << 9},
    };
    for (const auto& c : cases) {
        nand_cmd_geometry g = small_geometry();
        g.block_base = c.base;
        g.die_step = c.die_step;
        g.banks_per_channel = c.per_channel;
        g.row_bits = c.row_bits;
        g.remap = c.remap ? fold_second_die : nullptr;
        configure(g);
        EXPECT_EQ(nand_row_address(&nd, c.block, c.plane, c.bank, c.page), c.want)
            << "block " << c.block << " plane " << c.plane << " bank " << c.bank << " page " << c.page;
    }
}

// ---- doorbells ----

TEST_F(encoder_fixture, every_4096th_issue_to_a_bank_asks_for_a_report)
{
    struct count_case {
        std::uint32_t before;
        bool report;
    } cases[] = {{0, false}, {4094, false}, {4095, true}, {8191, true}, {0xFFFFFFFF, true}};  // the last wraps to 0
    for (const auto& c : cases) {
        nd.cmd.queue.issue_count[2] = c.before;
        cmd_doorbell(q(), &request, 2, 2u << 28 | 0xB);
        auto got = taken();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], (cmd_entry_seen{2u << 28 | 0xB | (c.report ? 0x10u : 0u), 0x18C})) << c.before;
        EXPECT_EQ(nd.cmd.queue.issue_count[2], c.before + 1);
    }
    EXPECT_EQ(nd.cmd.queue.issue_count[1], 0u);  // counted per bank
}

TEST_F(encoder_fixture, multi_queue_doorbells_carry_the_request_tag_first)
{
    nd.cmd.queue.multi_queue = 1;
    request.tag = 0x123;
    cmd_doorbell(q(), &request, 1, 1u << 28 | 0x13);
    EXPECT_EQ(taken(), (entries{{0x1000123, 0x190}, {1u << 28 | 0x13, 0x18C}}));
}

TEST_F(encoder_fixture, a_tagged_doorbell_names_queue_tag_and_record)
{
    request.hw_queue = 3;
    request.tag = 0x8123;  // only 15 bits go out
    request.record_count = 2;
    nd.command_producer = 40;
    start = 40;
    cmd_doorbell_tagged(q(), &request, 1, 1u << 28 | 0x200000);
    std::uint32_t word = ((3u << 15) | 0x123u) << 9 | 2;
    EXPECT_EQ(taken(), (entries{{1u << 28 | 0x200000, 0x18C}, {word, 0x208}}));
    EXPECT_EQ(nd.cmd.queue.doorbell_index, 40u);
}

TEST_F(encoder_fixture, the_program_doorbell_always_reports)
{
    cmd_program_doorbell(&nd, 3, 0x1E);
    EXPECT_EQ(taken(), (entries{{3u << 28 | 0x1E, 0x194}}));
    cmd_program_doorbell(&nd, 1, 1);
    EXPECT_EQ(taken(), (entries{{1u << 28 | 0x11, 0x194}}));
    EXPECT_EQ(nd.cmd.queue.issue_count[3], 0u);  // not counted
}

// ---- barrier and command end ----

TEST_F(encoder_fixture, barriers_rotate_over_the_banks)
{
    request.record_count = 3;
    request.records[0].codewords = 9;
    unsigned seen[5];
    for (unsigned i = 0; i < 5; ++i) {
        nand_barrier_command(q(), &request);
        auto got = taken();
        ASSERT_EQ(got.size(), 2u);
        seen[i] = got[0].value >> 28;
        EXPECT_EQ(got[0].value & 0x0FFFFFFF, 0x20000Bu);
        EXPECT_EQ(got[0].reg, 0x18Cu);
        EXPECT_EQ(got[1].reg, 0x208u);
    }
    EXPECT_EQ((std::vector<unsigned>(seen, seen + 5)), (std::vector<unsigned>{1, 2, 3, 0, 1}));
    EXPECT_EQ(request.record_count, 1u);
    EXPECT_EQ(request.records[0].media_address, 0xFFFFu);
    EXPECT_EQ(request.records[0].codewords, 0u);
}

TEST_F(encoder_fixture, a_command_end_far_past_its_doorbell_drops_the_partial_hint)
{
    for (unsigned filler : {29u, 30u}) {  // the end leaves the index 32 and 33 entries past the doorbell
        cmd_doorbell_tagged(q(), &request, 0, 1u << 27 | 0x200000);
        std::uint32_t doorbell = nd.cmd.queue.doorbell_index;
        for (unsigned i = 0; i < filler; ++i)
            hw_cmd_append(q(), 0, ncr_transfer_piece);
        nand_command_end(q());
        bool kept = filler == 29;
        EXPECT_EQ((slots[2 * doorbell] >> 27) & 1, kept ? 1u : 0u) << filler;
        EXPECT_EQ(taken().back(), (cmd_entry_seen{0, 0x20C}));
    }
}

// ---- erase ----

TEST_F(encoder_fixture, erase_streams_per_bank)
{
    banks[1].mask = 0x1FB;  // pad 2 bad in bank 1
    struct erase_case {
        bool two_plane;
        bool all_pads;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        nand_cmd_geometry g = small_geometry();
        g.two_plane = c.two_plane;
        configure(g);
        request.flags = c.all_pads ? nrf_all_pads : 0;
        nand_erase_commands(q(), &nd, &request, block);
        entries want;
        for (unsigned b = 0; b < 4; ++b) {
            std::uint32_t lane = 0x9C + 32 * b;
            std::uint32_t mask = c.all_pads ? 0x1FF : banks[b].mask;
            want = want + lane_row(10u << 9, lane);
            if (c.two_plane)
                want = want + lane_row(11u << 9, lane) + entries{{mask, 0x48}, {mask, 0x44}, {b << 28 | 0x17, 0x18C}};
            else
                want = want + entries{{mask, 0x48}, {b << 28 | 0x13, 0x18C}};
        }
        EXPECT_EQ(taken(), want) << "two-plane " << c.two_plane << " all pads " << c.all_pads;
    }
}

TEST_F(encoder_fixture, the_4096th_erase_still_reports_once)
{
    nd.cmd.queue.issue_count[0] = 4095;
    nand_erase_commands(q(), &nd, &request, block);
    auto got = taken();
    EXPECT_EQ(got[4], (cmd_entry_seen{0x13, 0x18C}));
    EXPECT_EQ(nd.cmd.queue.issue_count[0], 4096u);
}

// ---- program ----

TEST_F(encoder_fixture, program_streams_for_one_and_two_planes)
{
    // Stripe page 9: bank 1, page 2 of the block.
    entries setup{{32, 0x000}, {0xFF, 0x008}, {8, 0x00C}};
    // 16 KiB over 8 data pads = 2 KiB per pad, 12 rounded pads: 24 KiB per
    // plane; 9 pads (data and parity) of 2 sectors each.
    entries single = setup + entries{{18, 0x198}} + lane_row(10u << 9 | 2, 0x1C0, 4) + entries{{0x1FF, 0x1BC}};
    nand_program_commands(&nd, block, 9, false);
    EXPECT_EQ(taken(), (single + entries{{1u << 28 | 0x11, 0x194}})) << "single plane";

    nand_program_commands(&nd, block, 9, true);
    EXPECT_EQ(taken(), (single + entries{{1u << 28 | 0x1E, 0x194}})) << "raw";

    nand_cmd_geometry g = small_geometry();
    g.two_plane = true;
    configure(g);
    nand_program_commands(&nd, block, 9, false);
    entries two = setup + entries{{18, 0x198}, {18, 0x19C}} + lane_row(10u << 9 | 2, 0x1C0, 4) +
                  lane_row(11u << 9 | 2, 0x1CC, 4) + entries{{0x1FF, 0x1B8}, {0x1FF, 0x1BC}, {1u << 28 | 0x16, 0x194}};
    EXPECT_EQ(taken(), two);
}

TEST_F(encoder_fixture, program_sizes_round_each_pad_share_to_whole_bus_cycles)
{
    banks[0] = {0x1EF, 0xEF, 7, 8, {7 * 1024 + 1, 0}};  // pad 4 bad: 7 data pads
    std::uint32_t sizes[2];
    program_setup_entries(q(), &nd, block, 0, sizes);
    EXPECT_EQ(sizes[0], 12u * 1026u);  // 1,024.1 bytes per pad: 1,025, a 2-byte bus makes it 1,026
    EXPECT_EQ(sizes[1], 0u);
    EXPECT_EQ(taken(), (entries{{7, 0x000}, {0xEF, 0x008}, {8, 0x00C}}));
}

TEST_F(encoder_fixture, a_program_moves_the_block_state_on)
{
    struct state_case {
        std::int8_t before;
        std::uint32_t page;
        bool raw;
        std::int8_t after;
    } cases[] = {
        {7, 0, false, 3},     // erased block: written
        {7, 2047, false, 5},  // the last stripe page closes it
        {3, 2047, false, 5},
        {3, 9, false, 3},
        {5, 9, false, 5},     // never back down
        {4, 9, false, 4},
        {2, 9, false, 3},
        {7, 9, true, 7},      // raw writes leave the block alone
    };
    for (const auto& c : cases) {
        media_state = c.before;
        last_page = 77;
        nand_program_commands(&nd, block, c.page, c.raw);
        EXPECT_EQ(media_state, c.after) << int(c.before) << " page " << c.page << " raw " << c.raw;
        EXPECT_EQ(last_page, c.raw ? 77u : c.page);
    }
}

// ---- transfer records ----

TEST_F(encoder_fixture, transfer_records_and_pieces)
{
    std::uint64_t m = nand_media_address(5, 9, 4096);
    transfer_record_add(&nd, &request, 8 * 1024, 2, m, 0, 0, 0, 0xF0);
    EXPECT_EQ(taken(), (entries{{3u << 8 | 0x10, 0x204}, {3u << 8 | 0x10, 0x204}}));
    ASSERT_EQ(request.record_count, 1u);
    EXPECT_EQ(request.records[0].media_address, m);
    EXPECT_EQ(request.records[0].codewords, 8u);
    EXPECT_EQ(request.records[0].pad_mask, 0xF0u);

    // A rebuild read: the record starts at the first codeword fetched.
    transfer_record_add(&nd, &request, 4 * 1024, 1, m, 3u << 5 | 8, 2, 1, 0x1F7);
    EXPECT_EQ(taken(), (entries{{3u << 8 | 0x10, 0x204}, {3u << 5 | 8, 0x1FC}}));
    ASSERT_EQ(request.record_count, 2u);
    EXPECT_EQ(request.records[1].media_address, nand_media_address(5, 9, 4096 - 2 * 1024));
    EXPECT_EQ(request.records[1].codewords_before, 2u);
    EXPECT_EQ(request.records[1].codewords_after, 1u);

    // No pieces: only the record.
    transfer_record_add(&nd, &request, 1024, 0, m, 0, 0, 0, 1);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(request.record_count, 3u);
}

TEST_F(encoder_fixture, per_codeword_status_needs_the_request_and_the_controller)
{
    struct status_case {
        bool asked, offered;
        std::uint32_t piece;
        std::uint16_t pieces;
    } cases[] = {{false, false, 0x310, 0}, {true, false, 0x310, 0}, {false, true, 0x310, 0}, {true, true, 0x3D0, 2}};
    for (const auto& c : cases) {
        nand_cmd_geometry g = small_geometry();
        g.codeword_status = c.offered;
        configure(g);
        request = {};
        request.flags = c.asked ? nrf_codeword_status : 0;
        transfer_record_add(&nd, &request, 8 * 1024, 2, 0, 0, 0, 0, 0);
        EXPECT_EQ(taken(), (entries{{c.piece, 0x204}, {c.piece, 0x204}})) << c.asked << c.offered;
        EXPECT_EQ(request.status_pieces, c.pieces);
    }
}

}  // namespace
}  // namespace qvo::driver::test

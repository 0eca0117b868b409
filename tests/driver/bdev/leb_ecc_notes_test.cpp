// Correction notes beyond a single position: failed banks, position maps,
// pad failures, program and erase failure reports, and the review that
// hands a block to the log or marks it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bdev_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_request.h"

namespace qvo::driver::test {
namespace {

struct ecc_notes : bdev_device {
    void SetUp() override {
        bdev_device::SetUp();
        tables(wide_geometry());
    }
    leb_state* block(std::uint16_t n) { return leb_get(nd(), n); }
    static std::vector<std::uint16_t> reviewed;
    static void note_clean(void*, std::uint16_t b) { reviewed.push_back(b); }
    static void note_marked(void*, std::uint16_t b) { reviewed.push_back(0x8000 | b); }
};
std::vector<std::uint16_t> ecc_notes::reviewed;

TEST_F(ecc_notes, a_bank_with_read_failures_gets_level_192_at_each_of_its_positions) {
    block(1)->bank_read_failures[1] = 3;
    leb_note_bank_failures(nd(), 1);
    for (unsigned pos = 0; pos < 60; ++pos) EXPECT_EQ(block(1)->ecc_max[pos], 0) << pos;
    for (unsigned pos = 60; pos < 120; ++pos) EXPECT_EQ(block(1)->ecc_max[pos], 192) << pos;
}

TEST_F(ecc_notes, a_position_map_notes_level_145_only_inside_the_geometry) {
    std::uint32_t map[15] = {};
    map[0] = 0x5;                // positions 0 and 2
    map[14] = 0x80000000u;       // position 479: beyond 2 banks x 2 planes x 30 pads
    block(2)->ecc_max[2] = 200;  // a higher level stays
    leb_note_ecc_map(nd(), 2, map);
    EXPECT_EQ(block(2)->ecc_max[0], 145);
    EXPECT_EQ(block(2)->ecc_max[2], 200);
    EXPECT_EQ(block(2)->ecc_max[479], 0);
}

TEST_F(ecc_notes, a_pad_failure_notes_both_planes_and_marks_a_block_without_a_log) {
    leb_note_pad_failure(nd(), nullptr, 3, 1, 7);
    EXPECT_EQ(block(3)->ecc_max[(1 * 2 + 0) * 30 + 7], 176);
    EXPECT_EQ(block(3)->ecc_max[(1 * 2 + 1) * 30 + 7], 176);
    EXPECT_TRUE(block(3)->flags & leb_flag_scan);
}

TEST_F(ecc_notes, the_review_hands_clean_and_noted_blocks_to_their_hooks_or_marks_them) {
    EXPECT_EQ(leb_ecc_review(nd(), 4), 0);
    EXPECT_TRUE(block(4)->flags & leb_flag_scan) << "clean, no hooks";
    leb_note_ecc_correction(nd(), 5, 10, 9);
    EXPECT_EQ(leb_ecc_review(nd(), 5), 0);
    EXPECT_TRUE(block(5)->flags & leb_flag_groom) << "noted, no hooks";
    nand_bdev* b = nand_bdev_of(nd());
    reviewed.clear();
    b->hooks.block_urgent = note_clean;
    b->hooks.block_groom = note_marked;
    leb_ecc_review(nd(), 4);
    leb_ecc_review(nd(), 5);
    EXPECT_EQ(reviewed, (std::vector<std::uint16_t>{4, 0x8000 | 5}));
    leb_ecc_clear(nd(), 5);
    reviewed.clear();
    leb_ecc_review(nd(), 5);
    EXPECT_EQ(reviewed, (std::vector<std::uint16_t>{5})) << "clean again after the clear";
    b->hooks = {};
    EXPECT_EQ(leb_ecc_review(nd(), 60000), -EINVAL);
}

TEST_F(ecc_notes, failure_reports_count_and_a_program_report_merges_its_map) {
    nand_bdev* b = nand_bdev_of(nd());
    nand_request erase{};
    erase.op = NAND_OP_ERASE;
    std::uint32_t status[15] = {};
    status[1] = 0x10;  // position 36
    EXPECT_TRUE(leb_merge_fail_map(nd(), 1, status, &erase));
    EXPECT_EQ(b->erase_failure_reports, 1u);
    EXPECT_EQ(block(1)->fail_map[1], 0u) << "an erase report merges nothing";
    nand_request program{};
    program.op = NAND_OP_PAGE_PROGRAM;
    EXPECT_FALSE(leb_merge_fail_map(nd(), 1, status, &program));
    program.flags = 0x1;
    EXPECT_TRUE(leb_merge_fail_map(nd(), 1, status, &program));
    EXPECT_EQ(b->program_failure_reports, 2u);
    EXPECT_EQ(block(1)->fail_map[1], 0x10u);
    EXPECT_TRUE(block(1)->flags & leb_flag_scan) << "reviewed: no level rose";
}

}  // namespace
}  // namespace qvo::driver::test

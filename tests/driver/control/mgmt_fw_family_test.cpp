#include "driver/control/mgmt_fw_family.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/control/mgmt_ioctl.h"
#include "mgmt_fixture.h"
#include "platform/card/card_kit.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using qvo::card::bytes;
using qvo::card::put_le16;
using qvo::card::put_le32;

bytes locator_image(std::uint16_t signature, std::uint16_t block, std::uint16_t mark = 0x0EF1) {
    bytes b(28, 0);
    put_le16(&b[0], signature);
    put_le16(&b[2], block);
    put_le16(&b[4], mark);
    return b;
}

bytes family_image(std::uint32_t magic, std::int32_t last) {
    bytes b(24, 0);
    put_le32(&b[0], magic);
    for (unsigned i = 0; i < 4; ++i) put_le32(&b[4 + 4 * i], 0x100 + i);
    put_le32(&b[20], static_cast<std::uint32_t>(last));
    return b;
}

// A bare device over a card whose management processor keeps its family
// record at `address`, block 3.
struct fw_family : card_under_test {
    void with_record(std::uint32_t address, const bytes& locator, const bytes& family,
                     std::uint8_t code = 7, std::uint32_t locator_register = 0) {
        qvo::card::card_description d;
        d.hardware_code = code;
        make_card(d);
        nd.regs = regs;
        ctrl_reg_write(regs, 0x1248, locator_register ? locator_register : address);
        test_hooks(card).write_memory_for_test(address, locator);
        test_hooks(card).write_memory_for_test(address + 3 * 512, family);
    }
    nand_dev nd;
    fw_family_record out;
};

TEST_F(fw_family, record_is_read_from_the_located_block) {
    with_record(0x01C00000, locator_image(0xAA55, 3), family_image(0xEF10B001, 0));
    ASSERT_EQ(pmp_fw_family_read(&nd, &out), 0);
    EXPECT_EQ(out.found, 1);
    EXPECT_EQ(out.address, 0x01C00000u);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(out.words[i], 0x100 + i);
}

TEST_F(fw_family, unset_locator_register_means_the_default_address) {
    with_record(0x01E00000, locator_image(0x55AA, 3), family_image(0xEF10B001, 5), 3, 0xCAFECAFE);
    ASSERT_EQ(pmp_fw_family_read(&nd, &out), 0);
    EXPECT_EQ(out.address, 0x01E00000u);
    EXPECT_EQ(out.words[3], 0x103u);
}

TEST_F(fw_family, bad_records_are_not_read) {
    const struct {
        const char* what;
        bytes locator, family;
        std::uint8_t code;
        std::uint8_t found;
    } cases[] = {
        {"processor not running", locator_image(0xAA55, 3), family_image(0xEF10B001, 0), 5, 0},
        {"signature", locator_image(0xAA54, 3), family_image(0xEF10B001, 0), 7, 1},
        {"mark", locator_image(0xAA55, 3, 0x0EF2), family_image(0xEF10B001, 0), 7, 1},
        {"record magic", locator_image(0xAA55, 3), family_image(0xEF10B002, 0), 7, 1},
        {"negative last word", locator_image(0xAA55, 3), family_image(0xEF10B001, -1), 7, 1},
    };
    for (const auto& c : cases) {
        with_record(0x01C00000, c.locator, c.family, c.code);
        out.words[0] = 0xDEAD;
        EXPECT_EQ(pmp_fw_family_read(&nd, &out), 1) << c.what;
        EXPECT_EQ(out.found, c.found) << c.what;
        EXPECT_EQ(out.words[0], 0u) << c.what;
    }
}

TEST_F(fw_family, block_index_must_stay_in_the_window_and_an_empty_locator_is_not_found) {
    with_record(0x01C00000, locator_image(0xAA55, 2048), family_image(0xEF10B001, 0));
    EXPECT_EQ(pmp_fw_family_read(&nd, &out), 1);
    with_record(0x01C00000, locator_image(0xAA55, 3), family_image(0xEF10B001, 0));
    ctrl_reg_write(regs, 0x1248, 0);
    EXPECT_EQ(pmp_fw_family_read(&nd, &out), 1);
    EXPECT_EQ(out.found, 0);
}

// The walk through the request, on a configured card.
struct fw_family_walk : mgmt_card {
    void SetUp() override {
        mgmt_card::SetUp();
        bytes header(48 + 28, 0);
        put_le32(&header[0], 0x02281989);
        put_le32(&header[48], 0x11A2BFDC);
        put_le32(&header[48 + 16], 0x00080728);  // 8.7.40
        test_hooks(card).write_memory_for_test(0x1F80000, header);
        reg_set(0x1248, 0x01C00000);
        test_hooks(card).write_memory_for_test(0x01C00000, locator_image(0xAA55, 3));
        test_hooks(card).write_memory_for_test(0x01C00000 + 3 * 512, family_image(0xEF10B001, 0));
    }
    std::uint64_t step(std::uint64_t cursor, std::uint8_t (&record)[56]) {
        std::memset(record, 0xEE, sizeof record);
        mgmt_put(record, 8, cursor);
        EXPECT_EQ(call(mgmt_get_fw_family, record), 0);
        return mgmt_get<std::uint64_t>(record, 8);
    }
};

TEST_F(fw_family_walk, board_then_family_then_done) {
    std::uint8_t record[56];
    std::uint64_t next = step(0, record);
    EXPECT_EQ(next, std::uint64_t{1} << 32 | 1);
    EXPECT_EQ(record[16], fw_node_board);
    EXPECT_EQ(record[18], 0);
    EXPECT_EQ(record[19], 1);
    EXPECT_EQ(u32_at(record, 32), 8u);
    EXPECT_EQ(u32_at(record, 36), 7u);
    EXPECT_EQ(u32_at(record, 40), 40u);
    EXPECT_EQ(record[0], 0xEE) << "the caller's leading bytes stay";

    next = step(next, record);
    EXPECT_EQ(next, std::uint64_t{3} << 32 | 1);
    EXPECT_TRUE(logged("zdv0:0: Failed to get PMP address for firmware family info."));
    EXPECT_EQ(record[16], fw_node_family);
    EXPECT_EQ(record[19], 1);
    EXPECT_EQ(u32_at(record, 24), 0x01C00000u);
    EXPECT_EQ(u32_at(record, 32), 0x100u);
    EXPECT_EQ(u32_at(record, 44), 0x103u);

    next = step(next, record);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(record[16], 0);
    EXPECT_EQ(u32_at(record, 32), 0u);
}

TEST_F(fw_family_walk, a_broken_firmware_header_is_flagged_and_a_missing_record_is_not_valid) {
    test_hooks(card).write_memory_for_test(0x1F80030, bytes(4, 0));
    reg_set(0x1248, 0);
    std::uint8_t record[56];
    std::uint64_t next = step(0, record);
    EXPECT_EQ(record[18], 1);
    EXPECT_EQ(record[19], 1);
    next = step(next, record);
    EXPECT_EQ(record[16], fw_node_family);
    EXPECT_EQ(record[19], 0);
    EXPECT_EQ(step(next, record), 0u);
}

using board_revision = mgmt_card;

TEST_F(board_revision, packs_the_block_words_when_the_card_reports_one) {
    const std::uint32_t words[8] = {0xFFF, 0xFFFFF, 0x7FF, 4, 5, 6, 7, 0x1234};
    test_hooks(card).write_memory_for_test(0x1F10000, qvo::card::board_info_build(words, "a", "b"));
    std::uint8_t record[16];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(call(mgmt_get_board_revision, record), 0);
    EXPECT_EQ(u32_at(record, 0), 0u) << "register 0x125C is not 1";
    reg_set(0x125C, 1);
    ASSERT_EQ(call(mgmt_get_board_revision, record), 0);
    EXPECT_EQ(u32_at(record, 0), (0x3FFu << 20) | (0x3FFu << 10) | 0x3FFu);
    EXPECT_EQ(u32_at(record, 4), 0u);
    EXPECT_EQ(u32_at(record, 12), 0x1234u);

    test_hooks(card).write_memory_for_test(0x1F10000, bytes(4, 0));
    ASSERT_EQ(call(mgmt_get_board_revision, record), 0);
    EXPECT_EQ(u32_at(record, 0), 0u);
    EXPECT_EQ(u32_at(record, 12), 0u);
}

}  // namespace
}  // namespace qvo::driver::test

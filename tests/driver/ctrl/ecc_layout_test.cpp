#include "driver/ctrl/ecc_layout.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "platform/card/card_kit.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using namespace qvo::card;

struct ecc_fixture : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        nd.pipeline = &pd;
    }
    void directory(const bytes& image)
    {
        bytes d = mgmt_directory_build({{1, image}});
        test_hooks(card).write_memory_for_test(mgmt_directory_address, d);
    }
    static bytes table() { return ecc1_table_payload(2, bytes{0x07, 0x10, 0x20, 0x30, 0x40}); }
    static bytes matrix() { return ecc1_matrix_payload(1, 32, {0xABCD}); }

    nand_dev nd;
    pipeline_dev pd;
};

TEST_F(ecc_fixture, codeword_size_follows_the_page_and_plane_rules)
{
    const struct {
        std::uint32_t blocks, planes, codeword, data;
        std::uint32_t units;  // the data bytes in 32-byte units, less one
    } cases[] = {{1, 2, 1760, 1632, 50}, {1, 1, 1952, 1824, 56}, {2, 1, 1760, 1632, 50}};
    for (const auto& c : cases) {
        // The engine's two unit registers take the count in their low halves; the high
        // halves hold other settings and stay as they were.
        card->write32(0, 0x8000 + 0x4288, 0x5A5A0000u);
        card->write32(0, 0x8000 + 0x6388, 0xA5A50000u);
        ecc_geometry g;
        g.blocks_per_sector = c.blocks;
        g.planes = c.planes;
        g.total_pads = 24;
        ASSERT_EQ(ecc_layout_select(&nd, &g), 0);
        EXPECT_EQ(g.codeword_bytes, c.codeword) << c.blocks << "x" << c.planes;
        EXPECT_EQ(g.codeword_data_bytes, c.data);
        EXPECT_EQ(g.codeword_ecc_bytes, 128u);
        EXPECT_EQ(test_hooks(card).register_for_test(0x4288), 0x5A5A0000u | c.units);
        EXPECT_EQ(test_hooks(card).register_for_test(0x6388), 0xA5A50000u | c.units);
    }
    EXPECT_EQ(test_hooks(card).register_for_test(0x638C) & 0x3F02, (23u << 8) | 2u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x200C) & 4, 4u);
}

TEST_F(ecc_fixture, a_small_maximum_is_taken_without_a_search)
{
    card->write32(0, 0x8000 + 0x6384, 3u << 16 | 3u);  // maximum 128 < E + 32
    ecc_geometry g;
    ASSERT_EQ(ecc_layout_select(&nd, &g), 0);
    EXPECT_EQ(g.codeword_bytes, 128u);
}

TEST_F(ecc_fixture, the_card_image_is_loaded_into_the_engine)
{
    ASSERT_EQ(ecc1_image_load(&nd), 0);
    // Group 0 {0x07, 0x10, 0x20, 0x30, 0x40}: values 0x340, 0x330, 0x320, 0x110.
    auto table_writes = test_hooks(card).register_writes_for_test(0x63A8);
    ASSERT_EQ(table_writes.size(), 2u + 1u);  // (m - 1) x N = 2 values, then the end mark
    EXPECT_EQ(table_writes[0], 0x80000000u | 0x340u);
    EXPECT_EQ(table_writes[1], 0x80000000u | 1u << 10 | 0x330u);
    EXPECT_EQ(table_writes.back(), 15u);
    auto rows = test_hooks(card).register_writes_for_test(0x42A4);
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(test_hooks(card).register_writes_for_test(0x42A0).size(), 8u);
    auto values = test_hooks(card).register_writes_for_test(0x42A8);
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(values[3], 0x110u << 16 | 3u);
}

TEST_F(ecc_fixture, entries_in_either_order_load)
{
    bytes image = ecc1_entry_build(1, table());
    bytes m = ecc1_entry_build(0, matrix());
    image.insert(image.end(), m.begin(), m.end());
    directory(image);
    EXPECT_EQ(ecc1_image_load(&nd), 0);
    EXPECT_EQ(pd.minimal_mode_flags, 0u);
}

TEST_F(ecc_fixture, bad_images_are_refused_and_flagged)
{
    auto bad_crc = [] {
        bytes e = ecc1_entry_build(1, table());
        e[16] ^= 1;
        return e;
    };
    auto high_crc = [] {
        bytes e = ecc1_entry_build(1, table());
        e[18] = 1;  // the check value's high half must be 0
        return e;
    };
    auto bad_magic = [] {
        bytes e = ecc1_entry_build(1, table());
        e[4] = 0;
        return e;
    };
    const struct {
        const char* name;
        bytes image;
        int result;
        const char* message;
    } cases[] = {
        {"check value", bad_crc(), -22, "ECC1 image is invalid."},
        {"high check half", high_crc(), -22, "ECC1 image is invalid."},
        {"magic", bad_magic(), -2, "ECC1 image is corrupt."},
        {"version 2", ecc1_entry_build(1, table(), 2), -95, "does not meet minimum version requirement"},
        {"no matrix", ecc1_entry_build(1, table()), -2, "ECC1 image is corrupt."},
        {"too many rows", [] {
             bytes i = ecc1_entry_build(0, ecc1_matrix_payload(33, 32, {}));
             bytes t = ecc1_entry_build(1, ecc1_table_payload(2, bytes(5, 0)));
             i.insert(i.end(), t.begin(), t.end());
             return i;
         }(), -2, "ECC1 image is corrupt."},
    };
    for (const auto& c : cases) {
        qvo::kernel::trace_capture_clear_for_test();
        pd.minimal_mode_flags = 0;
        directory(c.image);
        EXPECT_EQ(ecc1_image_load(&nd), c.result) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name;
        EXPECT_EQ(pd.minimal_mode_flags & 2, 2u) << c.name;
    }
    EXPECT_TRUE(test_hooks(card).register_writes_for_test(0x63A8).empty());  // nothing programmed
}

TEST_F(ecc_fixture, missing_image)
{
    test_hooks(card).write_memory_for_test(mgmt_directory_address, bytes(48, 0));
    EXPECT_EQ(ecc1_image_load(&nd), -22);
    EXPECT_TRUE(logged("ECC1 image is missing."));
}

}  // namespace
}  // namespace qvo::driver::test

#include "driver/ctrl/mid.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ctrl_fixture.h"
#include "platform/card/card_kit.h"

namespace qvo::driver::test {
namespace {

using namespace qvo::card;

struct mid_fixture : card_under_test {
    mid_fixture() { mid_defaults(&nd, &pd); nd.pipeline = &pd; }

    int parse(const std::vector<mid_section>& sections)
    {
        bytes record = mid_record_build(sections);
        std::uint8_t raw[1024];
        std::memcpy(raw, record.data(), 1024);
        return mid_parse_buffer(&nd, raw, &pd, &seen);
    }
    static mid_section controller(std::vector<mid_element> extra = {})
    {
        mid_section s{mid_controller, {mid_int(1, 1), mid_int(2, 512), mid_int(3, 1), mid_int(19, 8), mid_int(25, 24),
                                       mid_int(26, 8), mid_int(27, 1), mid_int(28, 1), mid_blob(29, bytes(24, 3)),
                                       mid_int(30, 1), mid_int(31, 1, 1)}};
        s.elements.insert(s.elements.end(), extra.begin(), extra.end());
        return s;
    }
    static mid_section product(std::vector<mid_element> extra = {})
    {
        mid_section s{mid_product, {mid_text(1, "name"), mid_int(2, 1, 1), mid_int(3, 1, 1), mid_int(4, 1, 1),
                                    mid_text(10, "ten")}};
        s.elements.insert(s.elements.end(), extra.begin(), extra.end());
        return s;
    }
    static mid_section nand(std::vector<mid_element> extra = {})
    {
        mid_section s{mid_nand, {mid_blob(7, bytes(31, 0)), mid_int(10, 1, 2), mid_int(11, 1, 2), mid_int(12, 1, 1),
                                 mid_int(13, 1, 1), mid_int(14, 1, 1), mid_int(19, 1, 1), mid_blob(21, bytes(4, 0))}};
        s.elements.insert(s.elements.end(), extra.begin(), extra.end());
        return s;
    }

    nand_dev nd;
    pipeline_dev pd;
    std::uint32_t seen = 0;
};

TEST_F(mid_fixture, complete_record_applies_values_and_raises_nothing)
{
    EXPECT_EQ(parse({product({mid_text(13, "11111111-2222-3333-4444-555555555555")}), controller(),
                     nand({mid_blob(20, bytes{0x2C, 0x84, 0x64, 0x3C, 0xA5})})}),
              0);
    EXPECT_EQ(seen, 1u | 2u | 8u);
    EXPECT_EQ(pd.minimal_mode_flags, 0u);
    EXPECT_STREQ(nd.mid.product_uuid, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(nd.mid.nand_id_length, 5u);
    EXPECT_EQ(nd.mid.read_count_step, 10000u);
}

TEST_F(mid_fixture, bad_check_value_makes_the_record_unreadable_but_validation_runs)
{
    bytes record = mid_record_build({product()});
    record[5] ^= 1;
    std::uint8_t raw[1024];
    std::memcpy(raw, record.data(), 1024);
    EXPECT_EQ(mid_parse_buffer(&nd, raw, &pd, &seen), -1);
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(pd.minimal_mode_flags, 0x20001u);
    EXPECT_TRUE(logged("Invalid manufacturing configuration data (0x1a)"));
}

TEST_F(mid_fixture, sector_size_is_clamped_to_what_the_system_takes)
{
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{8192, 4096}, {256, 512}, {4096, 4096}};
    for (auto [given, stored] : cases) {
        qvo::kernel::trace_capture_clear_for_test();
        parse({controller({mid_int(2, given)})});
        EXPECT_EQ(nd.sector_size, stored);
        EXPECT_EQ(logged("but limited by OS to"), given != stored) << given;
    }
}

TEST_F(mid_fixture, product_without_uuid_uses_the_zero_uuid)
{
    parse({product()});
    EXPECT_TRUE(logged("Product Configuration missing UUID!  Using default."));
    EXPECT_TRUE(logged("Product UUID is 00000000-0000-0000-0000-000000000000"));
}

TEST_F(mid_fixture, minimum_driver_version)
{
    const std::pair<const char*, bool> cases[] = {
        {"4.1", true}, {"4.1.1", true}, {"4.1.2", false}, {"3.9.9", true}, {"5", false}, {"4.0.9", true}};
    for (auto [text, ok] : cases)
        EXPECT_EQ(mid_driver_version_ok(text), ok) << text;
    parse({product({mid_text(11, "4.1.2")})});
    EXPECT_EQ(pd.minimal_mode_flags & 0x801, 0x801u);
    EXPECT_TRUE(logged("MINIMAL MODE DRIVER: Driver version 4.1.1 less than minimum 4.1.2"));
}

TEST_F(mid_fixture, power_cut_capability_keeps_the_largest_below_three)
{
    auto board = [](unsigned value) {
        return mid_section{mid_board, {mid_text(1, "s"), mid_int(2, 1, 1), mid_int(3, 6, 2), mid_int(4, 1, 1),
                                       mid_int(6, 1), mid_int(7, value, 1), mid_int(8, 1, 1)}};
    };
    parse({board(1), board(3), board(2), board(0)});
    EXPECT_EQ(nd.mid.power_cut_capability, 2);
}

TEST_F(mid_fixture, form_errors_are_fatal)
{
    parse({nand({mid_blob(20, bytes(9, 1))})});
    EXPECT_TRUE(logged("Nand ID bytes have invalid length! 9"));
    EXPECT_TRUE(seen & 16);
    seen = 0;
    parse({nand({mid_blob(18, bytes(44, 0))})});
    EXPECT_TRUE(logged("Worn Ranges blob is too long"));
    EXPECT_TRUE(seen & 16);
}

TEST_F(mid_fixture, missing_required_tags_are_named)
{
    parse({mid_section{mid_controller, {mid_int(1, 1)}}});
    EXPECT_TRUE(logged("Manufacturing configuration data incomplete (0x2)"));
    EXPECT_TRUE(logged("Manufacturing configuration data incomplete (0x1f)"));
    EXPECT_EQ(pd.minimal_mode_flags & 0x20001, 0x20001u);
}

TEST_F(mid_fixture, elements_past_body_offset_255_are_not_applied)
{
    // A 250-byte text first: the element after it starts at offset 252 and
    // is read; the one after that would start at 258 and is not.
    parse({mid_section{mid_product,
                       {mid_text(6, std::string(250, 'x')), mid_text(1, "ok"), mid_text(10, "too far")}}});
    EXPECT_STREQ(nd.mid.product_name, "ok");
    EXPECT_STREQ(nd.mid.product_text10, "");
}

TEST_F(mid_fixture, an_element_ending_at_the_section_length_is_not_applied)
{
    // Body {1, 2, 'o', 'k'} with L claimed as 4: the element ends at offset
    // 4 = L, not strictly inside, so it is not applied.
    std::uint8_t raw[1024];
    std::memset(raw, 0xFF, sizeof raw);
    const std::uint8_t section[] = {2, mid_product, 4, 0, 1, 2, 'o', 'k'};
    std::memcpy(raw, section, sizeof section);
    std::uint16_t crc = crc16_ccitt(section + 4, 2);  // over the body of L - 2 = 2 bytes
    raw[6] = static_cast<std::uint8_t>(crc);
    raw[7] = static_cast<std::uint8_t>(crc >> 8);
    mid_parse_buffer(&nd, raw, &pd, &seen);
    EXPECT_STREQ(nd.mid.product_name, "");
    EXPECT_EQ(seen & 1, 0u);
}

TEST_F(mid_fixture, worn_ranges_overlapping_the_reduced_range_are_reported)
{
    parse({controller({mid_int(11, 100, 2), mid_int(12, 50, 2)}),
           nand({mid_blob(18, bytes{10, 0, 5, 0, 140, 0, 20, 0})})});
    worn_range_check(&nd);
    EXPECT_FALSE(logged("Worn range of 10-15"));
    EXPECT_TRUE(logged("Worn range of 140-160 overlaps card's reduced range of 100-150"));
}

}  // namespace
}  // namespace qvo::driver::test

#include "platform/card/card_kit.h"

#include <gtest/gtest.h>

#include "platform/card/card_description.h"
#include "platform/card/card_images.h"

namespace qvo::card {
namespace {

TEST(card_kit, crc16_matches_the_ccitt_false_check_value)
{
    const std::string check = "123456789";
    EXPECT_EQ(crc16_ccitt(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x29B1);
}

TEST(card_kit, section_carries_length_and_check_value_of_its_body)
{
    bytes s = mid_section_encode({mid_product, {mid_text(1, "AB"), mid_int(12, 0x1234, 2)}});
    // format, kind, L = body + 2, body {1,2,'A','B',12,2,0x34,0x12}, crc
    ASSERT_EQ(s.size(), 4u + 8u + 2u);
    EXPECT_EQ(s[0], 2);
    EXPECT_EQ(s[1], mid_product);
    EXPECT_EQ(s[2] | s[3] << 8, 10);
    EXPECT_EQ((bytes{s.begin() + 4, s.begin() + 12}), (bytes{1, 2, 'A', 'B', 12, 2, 0x34, 0x12}));
    EXPECT_EQ(s[12] | s[13] << 8, crc16_ccitt(&s[4], 8));
}

TEST(card_kit, record_is_padded_with_erased_bytes_and_refuses_overflow)
{
    bytes r = mid_record_build({{mid_adapter, {mid_int(1, 1, 1)}}});
    ASSERT_EQ(r.size(), mid_record_size);
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(r.back(), 0xFF);
    std::vector<mid_section> too_many(5, mid_section{mid_nand, {mid_blob(7, bytes(200, 0))}});
    EXPECT_THROW(mid_record_build(too_many), std::length_error);
}

TEST(card_kit, board_info_block_has_magic_words_and_texts)
{
    const std::uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    bytes b = board_info_build(words, "name", "description");
    ASSERT_EQ(b.size(), board_info_size);
    EXPECT_EQ(get_le32(&b[0]), board_info_magic);
    EXPECT_EQ(get_le32(&b[8 + 4 * 7]), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[40])), "name");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[104])), "description");
}

TEST(card_kit, broken_mid_spoils_only_the_first_controller_record)
{
    card_description healthy;
    card_description broken;
    apply_fault_script(broken, "broken_mid");
    auto good = mid_images(healthy).at(controller_address());
    auto bad = mid_images(broken).at(controller_address());
    std::size_t length = good[2] | good[3] << 8;
    EXPECT_EQ(good[4 + length - 2] | good[4 + length - 1] << 8, crc16_ccitt(&good[4], length - 2));
    EXPECT_NE(bad[4 + length - 2] | bad[4 + length - 1] << 8, crc16_ccitt(&bad[4], length - 2));
    EXPECT_TRUE(std::equal(good.begin() + mid_record_size, good.end(), bad.begin() + mid_record_size));
}

// The value of element `tag` in the first section of `record`, as text;
// empty when the section has no such element.
std::string first_section_text(const bytes& record, std::uint8_t tag)
{
    const std::size_t length = record[2] | record[3] << 8;
    for (std::size_t o = 4; o + 2 <= 4 + length - 2; o += 2 + record[o + 1])
        if (record[o] == tag)
            return std::string(record.begin() + static_cast<long>(o) + 2,
                               record.begin() + static_cast<long>(o) + 2 + record[o + 1]);
    return {};
}

TEST(card_kit, the_product_section_carries_the_oem_serial_only_when_the_card_has_one)
{
    card_description d;
    d.oem_serial_number = "OEM-77";
    const bytes with = mid_images(d).at(controller_address());
    EXPECT_EQ(first_section_text(with, 7), "OEM-77");
    EXPECT_EQ(first_section_text(with, 1), d.product_name);
    d.oem_serial_number.clear();
    EXPECT_EQ(first_section_text(mid_images(d).at(controller_address()), 7), "");
    EXPECT_EQ(parse_card_description(R"({"oem_serial_number": "X9"})").oem_serial_number, "X9");
}

}  // namespace
}  // namespace qvo::card

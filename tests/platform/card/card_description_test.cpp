#include "platform/card/card_description.h"

#include <gtest/gtest.h>

namespace qvo::card {
namespace {

TEST(card_description, empty_file_gives_the_healthy_default)
{
    card_description d = parse_card_description("{}");
    EXPECT_EQ(d.hardware_code, 7);
    EXPECT_EQ(d.firmware_version, firmware_version_pack(8, 7, 40));
    EXPECT_TRUE(d.smp_fitted);
    EXPECT_EQ(d.smp_mode, "run");
    EXPECT_FALSE(d.lost_bus);
}

TEST(card_description, fields_and_fault_scripts_are_applied)
{
    card_description d = parse_card_description(R"({
        "firmware_version": "8.7.2", "nand_id": "2C A4 E5 3C A5", "adapter_temperatures": {"128": 512},
        "faults": ["no_smp", "lost_bus"]})");
    EXPECT_EQ(d.firmware_version, 0x801C02u);
    EXPECT_EQ(d.nand_id, (std::vector<std::uint8_t>{0x2C, 0xA4, 0xE5, 0x3C, 0xA5}));
    EXPECT_EQ(d.adapter_temperatures.at(128), 512);
    EXPECT_FALSE(d.smp_fitted);
    EXPECT_TRUE(d.lost_bus);
}

TEST(card_description, configuration_keys_are_read_and_bounded)
{
    card_description d = parse_card_description(R"({
        "power_good": false, "nand_clock_locked": false, "buffer_depth": 844800, "silent_banks": 6,
        "write_protected_pads": 3, "bank_limit": 4, "block_range_base": 16, "block_range_count": 100})");
    EXPECT_FALSE(d.power_good);
    EXPECT_FALSE(d.nand_clock_locked);
    EXPECT_EQ(d.buffer_depth, 844800u);
    EXPECT_EQ(d.silent_banks, 6u);
    EXPECT_EQ(d.write_protected_pads, 3u);
    EXPECT_EQ(d.bank_limit, 4u);
    EXPECT_EQ(d.block_range_base, 16u);
    EXPECT_EQ(d.block_range_count, 100u);
    for (const char* text : {R"({"bank_limit": 9})", R"({"silent_banks": 256})", R"({"power_good": 1})",
                             R"({"block_range_count": 65536})"})
        EXPECT_THROW(parse_card_description(text), std::runtime_error) << text;
}

TEST(card_description, bad_input_is_refused_with_the_key_named)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"hardwre_code": 7})", "hardwre_code"},
        {R"({"hardware_code": "seven"})", "hardware_code"},
        {R"({"firmware_version": "8.7"})", "firmware_version"},
        {R"({"nand_id": "2C ZZ"})", "nand_id"},
        {R"({"smp_mode": "asleep"})", "smp_mode"},
        {R"({"power": {"x": 1}})", "power"},
        {R"([1, 2])", "object"},
    };
    for (const auto& [text, key] : cases) {
        try {
            parse_card_description(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
    // Nested deeper than any description is: refused like any bad JSON,
    // while the deepest real entry (a pad pair in a list) is read.
    EXPECT_THROW(parse_card_description(std::string(2000, '[') + std::string(2000, ']')),
                 std::runtime_error);
    try {
        parse_card_description(R"({"power": {"1": [[[[[[[[0]]]]]]]]}})");
        ADD_FAILURE() << "a description ten levels deep was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not valid JSON"), std::string::npos) << e.what();
    }
    EXPECT_EQ(parse_card_description(R"({"bad_pads": [[1, 2]]})").bad_pads.size(), 1u);
    EXPECT_THROW(parse_card_description(R"({"faults": ["meteor"]})"), std::invalid_argument);
}

}  // namespace
}  // namespace qvo::card

// The product record of the board information: its fields as attributes and
// the legacy part number that archives are matched against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kbl/handle_base.h"
#include "kbl/product_section.h"

namespace kbl {
namespace {

class record_handle : public cachable_handle {
public:
    object_kind kind() const override { return object_kind::adapter; }
    const char* type_name() const override { return "adapter"; }
    std::uint64_t attribute_group(std::uint32_t, std::uint16_t*, qvo_error*) override { return 20; }
    std::uint64_t load_attribute_group(std::uint16_t, qvo_error*) override { return 0; }
    std::string text(std::uint32_t a) const {
        const char* s = cached_string(a);
        return s ? s : "<none>";
    }
};

// A record {2, 1, L, fields..., CRC}: L counts the fields and the CRC.
std::vector<std::uint8_t> record(const std::vector<std::pair<std::uint8_t, std::string>>& fields) {
    std::vector<std::uint8_t> r{2, 1, 0, 0};
    for (const auto& [tag, value] : fields) {
        r.push_back(tag);
        r.push_back(static_cast<std::uint8_t>(value.size()));
        r.insert(r.end(), value.begin(), value.end());
    }
    const std::size_t l = r.size() - 4 + 2;
    r[2] = static_cast<std::uint8_t>(l);
    r[3] = static_cast<std::uint8_t>(l >> 8);
    r.push_back(0);
    r.push_back(0);
    return r;
}

TEST(product_section, stores_fields_by_tag) {
    const std::string uuid = "3f2c9a61-5d4e-4b7a-9c1e-0a8b7c6d5e4f";
    record_handle h;
    const auto r = record({{1, "Tarvex Duo 1600"},
                           {2, "Duo"},
                           {3, "SKU-1"},
                           {4, "AB-12_C"},
                           {5, "MA7"},
                           {6, "OEMSKU"},
                           {7, "OS1"},
                           {8, "61759"},
                           {9, "REPL"},
                           {10, "1416G0101"},
                           {11, "4.0.0"},
                           {12, "skipped"},
                           {13, uuid},
                           {99, "unknown"}});
    parse_product_section(h, r.data(), {});
    const std::pair<std::uint32_t, std::string> expected[] = {
        {317, "Tarvex Duo 1600"}, {318, "Duo"},   {291, "SKU-1"},
        {290, "AB-12_C"},         {288, "AB12"},  {289, "MA7"},
        {267, "OEMSKU"},          {266, "OS1"},   {265, "REPL"},
        {64, "1416G0101"},        {246, "4.0.0"}, {6, uuid}};
    for (const auto& [attribute, text] : expected) EXPECT_EQ(h.text(attribute), text) << attribute;
    std::uint64_t oem = 99;
    EXPECT_TRUE(h.cached_u64(264, &oem));
    EXPECT_EQ(oem, 0u);
}

TEST(product_section, legacy_part_number_forms) {
    const std::pair<const char*, const char*> cases[] = {
        {"AB-12_C", "AB12"}, {"TVX1600", "TVX1600"}, {"A-B-C", "AB-C"}, {"A_B-C", "A"}, {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(legacy_part_number(in), out) << in;
}

TEST(product_section, first_part_number_gives_the_legacy_one) {
    record_handle h;
    const auto r = record({{4, "AB-12_C"}, {4, "XY-99"}});
    parse_product_section(h, r.data(), {});
    EXPECT_EQ(h.text(290), "XY-99");
    EXPECT_EQ(h.text(288), "AB12");
}

TEST(product_section, empty_record_leaves_nil_uuid) {
    record_handle h;
    const auto r = record({});
    parse_product_section(h, r.data(), {});
    EXPECT_EQ(h.text(6), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(h.text(317), "<none>");
}

TEST(product_section, rejected_values_leave_attributes_alone) {
    record_handle h;
    const auto r = record({{13, std::string(35, 'a')}, {8, "12345"}});
    parse_product_section(h, r.data(), {});
    EXPECT_EQ(h.text(6), "00000000-0000-0000-0000-000000000000");
    std::uint64_t oem = 0;
    EXPECT_FALSE(h.cached_u64(264, &oem));  // partners' numbers are not known
}

TEST(product_section, protected_attributes_are_not_written) {
    record_handle h;
    const auto r =
        record({{1, "name"}, {4, "AB-12"}, {13, "3f2c9a61-5d4e-4b7a-9c1e-0a8b7c6d5e4f"}});
    parse_product_section(h, r.data(), {317, 288, 6});
    EXPECT_EQ(h.text(317), "<none>");
    EXPECT_EQ(h.text(288), "<none>");
    EXPECT_EQ(h.text(6), "<none>");
    EXPECT_EQ(h.text(290), "AB-12");
}

TEST(product_section, long_value_is_cut_and_stepped_over) {
    record_handle h;
    const auto r = record({{1, std::string(200, 'n')}, {2, "after"}});
    parse_product_section(h, r.data(), {});
    EXPECT_EQ(h.text(317), std::string(127, 'n'));
    EXPECT_EQ(h.text(318), "after");
}

}  // namespace
}  // namespace kbl

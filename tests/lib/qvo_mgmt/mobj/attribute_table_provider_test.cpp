#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sample_table.h"

namespace qvo::test {
namespace {

class attribute_tables : public testing::Test {
protected:
    void SetUp() override { clear_attribute_table_providers_for_test(); }
    void TearDown() override { clear_attribute_table_providers_for_test(); }
    sample_provider table;
};

TEST_F(attribute_tables, find_by_name_accepts_ids_full_names_short_names_and_aliases) {
    struct row {
        const char* name;
        const attribute_type* expected;
    } rows[] = {
        {"23", &attr_host_uuid},
        {"host:uuid", &attr_host_uuid},
        {"uuid", &attr_counter},  // the last attribute whose short name is "uuid"
        {"hostname", &attr_host_name},
        {"name", &attr_host_name},  // alias
        {"2109", &attr_counter},
        {"999", nullptr},
        {"", nullptr},
        {"nothing", nullptr},
    };
    for (const auto& r : rows)
        EXPECT_EQ(table.find_attribute_by_name(r.name), r.expected) << r.name;
}

TEST_F(attribute_tables, find_by_name_rejects_a_leading_digit_that_is_not_a_16_bit_id) {
    for (const char* bad : {"70000", "23x", "4 "})
        EXPECT_THROW(table.find_attribute_by_name(bad), std::invalid_argument) << bad;
}

TEST_F(attribute_tables, types_list_their_attributes_in_table_order) {
    auto list = table.attributes_of_type(2);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 5u);
    EXPECT_EQ(list->front(), &attr_text);
    EXPECT_EQ(list->back(), &attr_counter);
    EXPECT_FALSE(table.attributes_of_type(77));

    auto set = table.attribute_set_of_type(1);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->ids(), (std::vector<std::uint16_t>{23, 24}));
    set->set(500);  // a copy: the stored set stays as it was
    EXPECT_FALSE(table.attribute_set_of_type(1)->test(500));
    EXPECT_FALSE(table.attribute_set_of_type(77));
}

TEST_F(attribute_tables, enumeration_text_to_value) {
    struct row {
        const char* text;
        bool ok;
        std::uint64_t value;
    } rows[] = {
        {"", true, 0},        {"17", true, 17},  {"degraded", true, 4},  {"FAILED", true, 8},
        {"Onlin", false, 99}, {"4x", false, 99}, {"unknown", false, 99},
    };
    for (const auto& r : rows) {
        std::uint64_t v = 99;
        EXPECT_EQ(table.enum_value_from_text(attr_state, r.text, v), r.ok) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
}

TEST_F(attribute_tables, enumeration_value_to_text_and_flag_names) {
    string_ptr text = std::make_shared<std::string>("kept");
    EXPECT_FALSE(table.enum_text_from_value(attr_state, 3, text));
    EXPECT_EQ(*text, "kept");
    ASSERT_TRUE(table.enum_text_from_value(attr_state, 4, text));
    EXPECT_EQ(*text, "Degraded");
    EXPECT_FALSE(table.enum_text_from_value(attr_text, 0, text));  // no names at all

    string_list_ptr names;
    EXPECT_FALSE(table.flag_names_from_value(attr_state, 0, names));
    EXPECT_TRUE(names && names->empty());
    EXPECT_FALSE(table.flag_names_from_value(attr_state, 0x22, names));  // no named bits
    ASSERT_TRUE(table.flag_names_from_value(attr_state, 0x8 | 0x4 | 0x2, names));
    ASSERT_EQ(names->size(), 2u);
    EXPECT_EQ(*(*names)[0], "Degraded");
    EXPECT_EQ(*(*names)[1], "Failed");
}

// A second table whose ids do not overlap the sample table's.
const attribute_type far_attr =
    make_attr(1500, "far:uuid", 38, attribute_kind_text, attribute_storage_string, "");
const attribute_type* const far_table[] = {&far_attr, nullptr};

TEST_F(attribute_tables, registry_asks_providers_in_order) {
    EXPECT_EQ(find_attribute_by_id(401), nullptr);
    EXPECT_EQ(critical_attributes()->count(), 0u);
    EXPECT_EQ(critical_attributes()->size(), 2110u);

    register_attribute_table_provider(std::make_shared<sample_provider>());
    struct only_far : table_provider {
        only_far() : table_provider(far_table) {}
        std::shared_ptr<attribute_bitset> critical_attributes() const override {
            auto s = std::make_shared<attribute_bitset>();
            s->set(1500);
            return s;
        }
        const attribute_type* uuid_attribute(managed_object_type t) const override {
            return t == 38 ? &far_attr : nullptr;
        }
    };
    register_attribute_table_provider(std::make_shared<only_far>());

    EXPECT_EQ(find_attribute_by_id(1500), &far_attr);
    EXPECT_EQ(find_attribute_by_id(401), &attr_text);
    EXPECT_EQ(find_attribute_by_id(7), nullptr);
    EXPECT_EQ(find_uuid_attribute(1), &attr_host_uuid);
    EXPECT_EQ(find_uuid_attribute(38), &far_attr);
    EXPECT_EQ(find_uuid_attribute(5), nullptr);
    EXPECT_EQ(find_attribute_by_name("far:uuid"), &far_attr);
    ASSERT_TRUE(find_attributes_of_type(38));
    EXPECT_EQ(find_attributes_of_type(38)->size(), 1u);
    EXPECT_FALSE(find_type_table_entry(99));
    EXPECT_EQ(critical_attributes()->ids(), (std::vector<std::uint16_t>{404, 1500}));
    EXPECT_TRUE(is_special_attribute(attr_number));
    EXPECT_FALSE(is_special_attribute(attr_text));
}

TEST(attribute_value_kinds, by_attribute_kind) {
    struct row {
        std::int32_t kind;
        int value_kind;
    } rows[] = {{attribute_kind_integer, 2},
                {attribute_kind_text, 5},
                {attribute_kind_real, 4},
                {attribute_kind_int64, 3},
                {attribute_kind_reference, 5},
                {attribute_kind_typed_reference, 5},
                {attribute_kind_enumeration, 3},
                {attribute_kind_flags, 3},
                {7, 5}};
    for (const auto& r : rows) {
        auto a = make_attr(1, "x:y", 1, r.kind, attribute_storage_u32);
        EXPECT_EQ(attribute_value_kind(a), r.value_kind) << r.kind;
    }
}

TEST(attribute_bitset_test, holds_every_id_below_the_limit_and_nothing_beyond) {
    attribute_bitset s;
    EXPECT_TRUE(s.none());
    s.set(0);
    s.set(2109);
    s.set(2110);  // does not exist; ignored
    s.set(65535);
    EXPECT_EQ(s.ids(), (std::vector<std::uint16_t>{0, 2109}));
    EXPECT_FALSE(s.test(2110));
    EXPECT_EQ(s.word(2109 / 32), 1u << (2109 % 32));
}

TEST(object_type_names, types_and_product_masks) {
    EXPECT_EQ(managed_object_type::to_string(1), "HOST");
    EXPECT_EQ(managed_object_type::to_string(80), "T10PI");
    EXPECT_EQ(managed_object_type::to_string(7), "?unknown");
    EXPECT_EQ(sdk_product_type::mask_to_string(0), "");
    EXPECT_EQ(sdk_product_type::mask_to_string(0x3F), "KBL, KBL_TRELM, FRW, MGMT, KBL_OS");
    EXPECT_EQ(sdk_product_type::mask_to_string(0x30), "MGMT, KBL_OS");
    EXPECT_EQ(sdk_product_type::set_from_mask(0x13), (std::set<std::uint64_t>{0x1, 0x10}));
}

}  // namespace
}  // namespace qvo::test

// The registry lookups the server makes over every registered attribute table:
// each asks the tables in registration order and takes the first answer.
#include <gtest/gtest.h>

#include <string>

#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"
#include "sample_table.h"

namespace qvo::test {
namespace {

// A second product's type 38 with its own alias, availability flag and owning
// agent; its agent attribute must not be kept in stored parameters.
const attribute_type far_alias =
    make_attr(1501, "far:alias", 38, attribute_kind_text, attribute_storage_string);
const attribute_type far_online =
    make_attr(1502, "far:is_available", 38, attribute_kind_integer, attribute_storage_bool);
const attribute_type far_agent =
    make_attr(1503, "far:parent_agent_uuid", 38, attribute_kind_text, attribute_storage_string);
const attribute_type* const far_table[] = {&far_alias, &far_online, &far_agent, nullptr};

struct far_provider : table_provider {
    far_provider() : table_provider(far_table) {}
    const attribute_type* alias_attribute(managed_object_type t) const override {
        return t == 38 ? &far_alias : nullptr;
    }
    const attribute_type* availability_attribute(managed_object_type t) const override {
        return t == 38 ? &far_online : nullptr;
    }
    const attribute_type* parent_agent_attribute(managed_object_type t) const override {
        return t == 38 ? &far_agent : nullptr;
    }
    bool is_scrubbed_attribute(const attribute_type& a) const override { return a.id == 1503; }
};

// The sample table answering for the host (1) and the sample type (2), and
// also for type 38, where the far table, registered first, must win.
struct near_provider : sample_provider {
    const attribute_type* alias_attribute(managed_object_type t) const override {
        return t == 2 || t == 38 ? &attr_text : nullptr;
    }
    const attribute_type* name_attribute(managed_object_type t) const override {
        return t == 1 ? &attr_host_name : t == 38 ? &attr_text : nullptr;
    }
    const attribute_type* availability_attribute(managed_object_type t) const override {
        return t == 2 || t == 38 ? &attr_number : nullptr;
    }
    const attribute_type* parent_agent_attribute(managed_object_type t) const override {
        return t == 2 ? &attr_host_uuid : nullptr;
    }
};

// A table that fails every conversion but scribbles on the output first.
struct scribbling_provider : table_provider {
    scribbling_provider() : table_provider(far_table) {}
    bool enum_value_from_text(const attribute_type&, const std::string&,
                              std::uint64_t& value) const override {
        value = 77;
        return false;
    }
    bool enum_text_from_value(const attribute_type&, std::uint64_t,
                              string_ptr& text) const override {
        text = std::make_shared<std::string>("scribble");
        return false;
    }
};

class registry_lookups : public testing::Test {
protected:
    void SetUp() override { clear_attribute_table_providers_for_test(); }
    void TearDown() override { clear_attribute_table_providers_for_test(); }

    void register_far_then_near() {
        register_attribute_table_provider(std::make_shared<far_provider>());
        register_attribute_table_provider(std::make_shared<near_provider>());
    }
};

using type_lookup = const attribute_type* (*)(managed_object_type);

struct type_case {
    const char* what;
    type_lookup lookup;
    std::int32_t type;
    const attribute_type* expected;
};

TEST_F(registry_lookups, per_type_attributes_come_from_the_first_table_that_names_one) {
    register_far_then_near();
    const type_case cases[] = {
        {"alias of the far type: the far table is first", find_alias_attribute, 38, &far_alias},
        {"alias answered by the second table", find_alias_attribute, 2, &attr_text},
        {"alias nobody names", find_alias_attribute, 1, nullptr},
        {"name: the first table has none, the second does", find_name_attribute, 38, &attr_text},
        {"name of the host", find_name_attribute, 1, &attr_host_name},
        {"name of an unknown type", find_name_attribute, 99, nullptr},
        {"availability: first table wins", find_is_available_attribute, 38, &far_online},
        {"availability from the second table", find_is_available_attribute, 2, &attr_number},
        {"availability nobody names", find_is_available_attribute, 1, nullptr},
        {"owning agent of the far type", find_parent_agent_attribute, 38, &far_agent},
        {"owning agent from the second table", find_parent_agent_attribute, 2, &attr_host_uuid},
        {"owning agent of a negative type", find_parent_agent_attribute, -1, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(c.lookup(c.type), c.expected) << c.what;
}

TEST_F(registry_lookups, with_no_table_registered_every_lookup_answers_nothing) {
    for (type_lookup lookup : {find_alias_attribute, find_name_attribute,
                               find_is_available_attribute, find_parent_agent_attribute})
        EXPECT_EQ(lookup(1), nullptr);
    EXPECT_EQ(parse_enum_value(attr_state, "Degraded"), 0u);
    EXPECT_EQ(parse_enum_value(attr_state, "17"), 0u) << "even a number needs a table";
    EXPECT_FALSE(find_enum_text(attr_state, 4));
    EXPECT_FALSE(is_scrubbed_attribute(far_agent));
}

TEST_F(registry_lookups, enumeration_text_becomes_the_value_or_zero) {
    // The scribbling table is asked first: its failed attempts leave nothing.
    register_attribute_table_provider(std::make_shared<scribbling_provider>());
    register_attribute_table_provider(std::make_shared<near_provider>());
    const struct {
        const char* text;
        std::uint64_t value;
    } cases[] = {
        {"degraded", 4}, {"FAILED", 8},  {"Online", 1}, {"17", 17}, {"", 0},
        {"Onlin", 0},    {"4x", 0},      {"offline", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},  // too large to be a number, and no name
    };
    for (const auto& c : cases) EXPECT_EQ(parse_enum_value(attr_state, c.text), c.value) << c.text;
    EXPECT_EQ(parse_enum_value(attr_text, "Degraded"), 0u) << "an attribute without names";
    EXPECT_EQ(attribute_tables::value_from_text(&attr_state, "failed"), 8u);
    EXPECT_EQ(attribute_tables::value_from_text(nullptr, "failed"), 0u);
}

TEST_F(registry_lookups, enumeration_values_are_named_by_the_first_table_that_knows_them) {
    register_attribute_table_provider(std::make_shared<scribbling_provider>());
    register_attribute_table_provider(std::make_shared<near_provider>());
    const struct {
        const attribute_type* attr;
        std::uint64_t value;
        const char* text;  // null: no name
    } cases[] = {
        {&attr_state, 4, "Degraded"},
        {&attr_state, 0, "Offline"},
        {&attr_state, 3, nullptr},
        {&attr_state, 4 | 8, nullptr},  // a value, not a mask
        {&attr_text, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr->name + " " + std::to_string(c.value));
        const string_ptr text = find_enum_text(*c.attr, c.value);
        if (c.text) {
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, c.text);
        } else {
            EXPECT_FALSE(text) << *text;
        }
    }
}

TEST_F(registry_lookups, an_attribute_is_scrubbed_when_any_table_says_so) {
    register_attribute_table_provider(std::make_shared<near_provider>());
    register_attribute_table_provider(std::make_shared<far_provider>());
    EXPECT_TRUE(is_scrubbed_attribute(far_agent)) << "the second table's yes counts";
    EXPECT_TRUE(is_secret_parameter_attribute(far_agent));
    for (const attribute_type* a : {&far_alias, &attr_text, &attr_state}) {
        EXPECT_FALSE(is_scrubbed_attribute(*a)) << a->name;
        EXPECT_FALSE(is_secret_parameter_attribute(*a)) << a->name;
    }
}

TEST_F(registry_lookups, the_repository_spellings_give_the_same_answers) {
    register_far_then_near();
    for (std::int32_t type : {1, 2, 38, 99}) {
        EXPECT_EQ(attribute_tables::find_alias_attribute(type), find_alias_attribute(type));
        EXPECT_EQ(attribute_tables::find_fallback_name_attribute(type), find_name_attribute(type));
        EXPECT_EQ(attribute_tables::find_is_available_attribute(type),
                  find_is_available_attribute(type));
        EXPECT_EQ(attribute_tables::find_parent_agent_attribute(type),
                  find_parent_agent_attribute(type));
    }
}

TEST_F(registry_lookups, the_walk_sees_tables_in_registration_order) {
    register_far_then_near();
    ASSERT_EQ(attribute_table_providers().size(), 2u);
    std::string order;
    const bool none = first_provider_answer([&](const attribute_table_provider& p) {
        order += p.find_attribute(1501) ? "far " : "near ";
        return false;
    });
    EXPECT_FALSE(none);
    EXPECT_EQ(order, "far near ");
}

}  // namespace
}  // namespace qvo::test

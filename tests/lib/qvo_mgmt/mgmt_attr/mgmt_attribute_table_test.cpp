// The management attribute table: lookups by id, name and label, enumeration
// text to value and back, the per-type answers, and the table in the
// process-wide registry.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/qvo_mgmt/mgmt_attr/mgmt_attribute_table_provider.h"

namespace qvo {
namespace {

class MgmtAttributeTable : public testing::Test {
protected:
    mgmt_attribute_table_provider table;

    std::string name_of(const attribute_type* d) const { return d ? d->name : "(null)"; }
};

TEST_F(MgmtAttributeTable, FindsAttributesByIdNameShortNameAndLabel) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"host:uuid", "host:uuid"},
        {"HOST:UUID", "(null)"},                   // full names are exact
        {"uuid", "label:uuid"},                    // the last of that short name in list order
        {"Agent Version", "host:agent_version"},   // labels are names too
        {"agent version", "(null)"},
        {"Operation Status", "command:status"},    // the command comes after the bug report
        {"Enabled", "alert_rule:enabled"},         // shared labels: the later descriptor
        {"23", "host:uuid"},                       // a decimal id
        {"2109", "bug_report:copy_to_transfer_dir"},
        {"2108", "(null)"},
        {"next_scheduled_push_time", "agent_push_info:next_scheduled_push_time"},
        {"", "(null)"},
        {"nothing", "(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(name_of(table.find_attribute_by_name(c.text)), c.expected);
    }
    EXPECT_THROW((void)table.find_attribute_by_name("23x"), std::invalid_argument);
    EXPECT_EQ(table.find_attribute_by_full_name("Agent Version"), nullptr);
}

TEST_F(MgmtAttributeTable, FindsAttributesById) {
    const struct {
        std::uint16_t id;
        const char* expected;
    } cases[] = {
        {1, "command:uuid"},       {23, "host:uuid"},
        {422, "host:current_command_progress"},
        {2109, "bug_report:copy_to_transfer_dir"},
        {0, "(null)"},             {7, "(null)"},
        {2110, "(null)"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_of(table.find_attribute(c.id)), c.expected) << c.id;
    EXPECT_EQ(table.find_attribute(23), &mgmt_attr::host_uuid) << "the static descriptor itself";
}

TEST_F(MgmtAttributeTable, GroupsAttributesByType) {
    const struct {
        std::int32_t type;
        std::size_t count;
    } cases[] = {{1, 39}, {3, 4}, {4, 4}, {5, 28}, {8, 10}, {9, 14}, {10, 4},
                 {11, 4}, {12, 12}, {16, 22}, {34, 5}, {35, 5}};
    std::size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto list = table.attributes_of_type(c.type);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->size(), c.count);
        auto set = table.attribute_set_of_type(c.type);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->count(), c.count);
        total += c.count;
    }
    EXPECT_EQ(total, mgmt_attribute_count);
    EXPECT_FALSE(table.attributes_of_type(2));
    EXPECT_EQ(table.attributes_of_type(16)->front(), &mgmt_attr::bug_report_batch_uuid);
}

TEST_F(MgmtAttributeTable, TurnsEnumerationTextIntoValues) {
    const struct {
        const attribute_type* attr;
        const char* text;
        bool found;
        std::uint64_t value;
    } cases[] = {
        {&mgmt_attr::command_status, "RUNNING", true, 3},
        {&mgmt_attr::command_status, "running", true, 3},
        {&mgmt_attr::command_status, "Running", true, 3},
        {&mgmt_attr::command_status, "", true, 0},
        {&mgmt_attr::command_status, "4", true, 4},
        {&mgmt_attr::command_status, "4x", false, 0},
        {&mgmt_attr::command_status, "RUN", false, 0},
        {&mgmt_attr::alert_subscription_send_when, "answ_condition_both", true, 3},
        {&mgmt_attr::alert_subscription_send_when, "condition_both", false, 0},
        {&mgmt_attr::host_mobj_type, "T10PI", true, 80},
        {&mgmt_attr::command_type, "meta", true, 0x200000},
        {&mgmt_attr::host_enabled_products, "KBL_OS", true, 0x20},
        {&mgmt_attr::agent_push_info_target_type, "PTE_MSRV_AND_ZMS", true, 2},
        {&mgmt_attr::host_hostname, "HOST", false, 0},  // no value names at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr->name + " " + c.text);
        std::uint64_t value = 99;
        EXPECT_EQ(table.enum_value_from_text(*c.attr, c.text, value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(MgmtAttributeTable, TurnsEnumerationValuesIntoText) {
    const struct {
        const attribute_type* attr;
        std::uint64_t value;
        const char* text;  // null: no name
    } cases[] = {
        {&mgmt_attr::command_type, 0x200000, "META"},
        {&mgmt_attr::command_type, 0x40, nullptr},
        {&mgmt_attr::command_meta_command_type, 5, nullptr},
        {&mgmt_attr::command_meta_command_type, 8, "CHECK_RESERVE_CONFIG_PHYSICAL_CACHE"},
        {&mgmt_attr::bug_report_status, 5, "BEING_CANCELED"},
        {&mgmt_attr::alert_history_alert_status, 4, "AS_ARCHIVED"},
        {&mgmt_attr::host_online_status, 3, "PROXY"},
        {&mgmt_attr::host_mobj_type, 80, "T10PI"},
        {&mgmt_attr::host_mobj_type, 7, nullptr},
        {&mgmt_attr::label_assoc_labelled_obj_type, 2, "NMX"},
        {&mgmt_attr::zms_config_data_defaults, 4, "HOSTID_INFO"},
        {&mgmt_attr::alert_rule_procedure_type, 1, "ARPT_CLEAR_LATEST_COMMAND"},
        {&mgmt_attr::alert_rule_history_procedure_trigger, 1, "AHPT_ARCHIVE"},
        {&mgmt_attr::alert_rule_alert_type, 3, "ALERT_TYPE_ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr->name + " " + std::to_string(c.value));
        string_ptr text;
        EXPECT_EQ(table.enum_text_from_value(*c.attr, c.value, text), c.text != nullptr);
        if (c.text) {
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, c.text);
        } else {
            EXPECT_FALSE(text) << "left unchanged";
        }
    }
}

TEST_F(MgmtAttributeTable, NamesTheBitsOfAFlagSet) {
    auto names_of = [&](const attribute_type& attr, std::uint64_t mask) {
        string_list_ptr names;
        const bool found = table.flag_names_from_value(attr, mask, names);
        std::vector<std::string> out;
        if (names)
            for (const auto& n : *names) out.push_back(*n);
        EXPECT_EQ(found, !out.empty());
        return out;
    };
    using list = std::vector<std::string>;
    EXPECT_EQ(names_of(mgmt_attr::host_enabled_commands, 0x1 | 0x40 | 0x200000),
              (list{"ATTACH_NMX", "META"}));
    EXPECT_EQ(names_of(mgmt_attr::host_enabled_commands, 0x40), list{});
    EXPECT_EQ(names_of(mgmt_attr::host_enabled_features, 0x3F),
              (list{"FORCE_DETACH", "BUG_REPORT", "PERSISTENT_PATHS_SUPPORTED",
                    "PCIE_ATTRIBUTES_SUPPORTED", "FIRMWARE_DOWNLOAD_SUPPORTED", "SWAP"}));
    EXPECT_EQ(names_of(mgmt_attr::host_zms_data, 0x5), (list{"DEBUG_INFO", "HOSTID_INFO"}));
    EXPECT_EQ(names_of(mgmt_attr::host_enabled_products, 0x31), (list{"KBL", "MGMT", "KBL_OS"}));
    EXPECT_EQ(names_of(mgmt_attr::host_enabled_products, 0), list{});
}

TEST_F(MgmtAttributeTable, NamesTheSpecialAttributesOfEachType) {
    using slot = const attribute_type* (mgmt_attribute_table_provider::*)(managed_object_type) const;
    const struct {
        const char* what;
        slot ask;
        std::vector<std::pair<std::int32_t, const attribute_type*>> answers;
    } cases[] = {
        {"uuid", &mgmt_attribute_table_provider::uuid_attribute,
         {{1, &mgmt_attr::host_uuid}, {3, &mgmt_attr::label_assoc_uuid},
          {4, &mgmt_attr::label_uuid}, {5, &mgmt_attr::command_uuid},
          {8, &mgmt_attr::alert_history_uuid}, {9, &mgmt_attr::alert_rule_uuid},
          {10, &mgmt_attr::alert_subscription_uuid},
          {11, &mgmt_attr::alert_email_subscriber_uuid},
          {12, &mgmt_attr::agent_push_info_uuid}, {34, &mgmt_attr::zms_config_uuid},
          {35, &mgmt_attr::zms_contact_uuid}}},
        {"alias", &mgmt_attribute_table_provider::alias_attribute,
         {{11, &mgmt_attr::alert_email_subscriber_alias}}},
        {"name", &mgmt_attribute_table_provider::name_attribute, {{1, &mgmt_attr::host_hostname}}},
        {"availability", &mgmt_attribute_table_provider::availability_attribute,
         {{1, &mgmt_attr::host_is_available}}},
        {"owning agent", &mgmt_attribute_table_provider::parent_agent_attribute,
         {{5, &mgmt_attr::command_parent_agent_uuid},
          {12, &mgmt_attr::agent_push_info_parent_agent_uuid}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::int32_t type = -1; type <= 81; ++type) {
            const attribute_type* expected = nullptr;
            for (const auto& [t, d] : c.answers)
                if (t == type) expected = d;
            EXPECT_EQ((table.*c.ask)(type), expected) << "type " << type;
        }
    }
}

TEST_F(MgmtAttributeTable, MarksCriticalParameterAndSecretAttributes) {
    auto critical = table.critical_attributes();
    ASSERT_TRUE(critical);
    EXPECT_EQ(critical->count(), 14u);
    for (const attribute_type* d : {&mgmt_attr::command_status, &mgmt_attr::command_timestamp_end,
                                    &mgmt_attr::bug_report_progress_percent,
                                    &mgmt_attr::bug_report_sub_operations_executed})
        EXPECT_TRUE(critical->test(d->id)) << d->name;
    EXPECT_FALSE(critical->test(mgmt_attr::command_result_msg.id));
    critical->reset();
    EXPECT_EQ(table.critical_attributes()->count(), 14u) << "each call builds a new set";

    EXPECT_FALSE(table.is_operation_parameter(mgmt_attr::bug_report_out_filename));
    EXPECT_TRUE(table.is_special_attribute(mgmt_attr::bug_report_out_filename));
    EXPECT_TRUE(table.is_operation_parameter(mgmt_attr::bug_report_local_save_location));
    EXPECT_FALSE(table.is_special_attribute(mgmt_attr::bug_report_local_save_location));
    EXPECT_TRUE(table.is_operation_parameter(mgmt_attr::bug_report_copy_to_transfer_dir));
    EXPECT_FALSE(table.is_operation_parameter(mgmt_attr::command_params));
    for (auto entry = mgmt_attribute_descriptors; *entry; ++entry)
        EXPECT_FALSE(table.is_scrubbed_attribute(**entry)) << (*entry)->name;
    attribute_type foreign;  // another product's attribute
    foreign.id = 900;
    EXPECT_FALSE(table.is_scrubbed_attribute(foreign));
    EXPECT_FALSE(table.is_special_attribute(foreign));
}

TEST_F(MgmtAttributeTable, BuildingAgainGivesFreshMapsWithTheSameNames) {
    const auto old_names = mgmt_attr::command_status.enum_names;
    ASSERT_TRUE(old_names);
    mgmt_attribute_table_provider again;
    EXPECT_NE(mgmt_attr::command_status.enum_names, old_names);
    EXPECT_EQ(*mgmt_attr::command_status.enum_names, *old_names);
    EXPECT_EQ(old_names->at(3), "RUNNING") << "a holder keeps the old map alive";
    // Descriptors sharing names get maps of their own.
    EXPECT_NE(mgmt_attr::host_mobj_type.enum_names, mgmt_attr::command_mobj_type.enum_names);
    EXPECT_EQ(mgmt_attr::host_mobj_type.enum_names->size(), 70u);
    std::uint64_t value = 0;
    EXPECT_TRUE(again.enum_value_from_text(mgmt_attr::command_status, "stopped", value));
    EXPECT_EQ(value, 4u);
}

// The name functions of the object and product types keep tables of their
// own; they must agree with the value names the table hands out.
TEST_F(MgmtAttributeTable, ObjectTypeNamesAgreeWithTheValueNames) {
    const auto& names = *mgmt_attr::host_mobj_type.enum_names;
    for (std::int32_t type = -1; type <= 100; ++type) {
        auto it = names.find(static_cast<std::uint64_t>(type));
        const std::string expected = type >= 0 && it != names.end() ? it->second : "?unknown";
        EXPECT_EQ(managed_object_type::to_string(type), expected) << type;
    }
    for (std::int32_t gap : {7, 58, 81})
        EXPECT_EQ(managed_object_type::to_string(gap), "?unknown") << gap;
}

TEST_F(MgmtAttributeTable, ProductMaskNamesAgreeWithTheValueNames) {
    for (std::uint64_t mask = 0; mask <= 0x7F; ++mask) {
        SCOPED_TRACE(mask);
        string_list_ptr names;
        table.flag_names_from_value(mgmt_attr::host_enabled_products, mask, names);
        std::string joined;
        for (const auto& n : *names) joined += (joined.empty() ? "" : ", ") + *n;
        EXPECT_EQ(sdk_product_type::mask_to_string(mask), joined);

        std::set<std::uint64_t> bits;
        for (const auto& [bit, name] : *mgmt_attr::host_enabled_products.enum_names)
            if (mask & bit) bits.insert(bit);
        EXPECT_EQ(sdk_product_type::set_from_mask(mask), bits);
    }
    EXPECT_EQ(sdk_product_type::mask_to_string(0x31), "KBL, MGMT, KBL_OS");
    EXPECT_EQ(sdk_product_type::mask_to_string(0x2), "");
    EXPECT_EQ(sdk_product_type::set_from_mask(0x3F),
              (std::set<std::uint64_t>{0x1, 0x4, 0x8, 0x10, 0x20}));
}

TEST(MgmtAttributeTableRegistry, RegisteredTableAnswersTheRegistryLookups) {
    clear_attribute_table_providers_for_test();
    register_attribute_table_provider(std::make_shared<mgmt_attribute_table_provider>());
    EXPECT_EQ(find_uuid_attribute(1), &mgmt_attr::host_uuid);
    EXPECT_EQ(find_uuid_attribute(16), nullptr);
    EXPECT_EQ(find_attribute_by_id(287), &mgmt_attr::agent_push_info_next_scheduled_push_time);
    EXPECT_EQ(qvo::find_attribute_by_name("Host IP"), &mgmt_attr::host_ip_address);
    EXPECT_EQ(qvo::critical_attributes()->count(), 14u);
    EXPECT_TRUE(is_special_attribute(mgmt_attr::bug_report_out_filename));
    ASSERT_TRUE(find_type_table_entry(12));
    EXPECT_TRUE(find_type_table_entry(12)->test(290));
    clear_attribute_table_providers_for_test();
}

}  // namespace
}  // namespace qvo

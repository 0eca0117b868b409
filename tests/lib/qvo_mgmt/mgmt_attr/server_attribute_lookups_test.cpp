// The server's lookups over its registered attribute tables, with the
// management table among stand-ins for the other four products' tables in the
// server's registration order: appliance, host storage, caching product,
// management, device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qvo_mgmt/mgmt_attr/mgmt_attribute_table_provider.h"
#include "lib/qvo_mgmt/mgmt_attr/server_attribute_lookups.h"

namespace qvo {
namespace {

attribute_type descriptor(std::uint16_t id, const char* name, std::int32_t type,
                          std::int32_t kind = attribute_kind_text) {
    attribute_type a;
    a.id = id;
    a.name = name;
    a.object_type = type;
    a.kind = kind;
    a.value_type = kind == attribute_kind_enumeration ? attribute_storage_enum
                                                      : attribute_storage_string;
    return a;
}

// Another product's table reduced to what these lookups ask of it: its
// descriptors, the attributes it names per object type and the one attribute
// it scrubs.
class product_table : public attribute_table_provider_base {
public:
    struct per_type {
        std::int32_t type;
        const attribute_type* alias;
        const attribute_type* name;
        const attribute_type* available;
        const attribute_type* agent;
    };
    product_table(const attribute_type* const* table, std::vector<per_type> answers,
                  std::uint16_t scrubbed_id = 0)
        : attribute_table_provider_base(table), answers_(std::move(answers)),
          scrubbed_id_(scrubbed_id) {}

    std::shared_ptr<attribute_bitset> critical_attributes() const override {
        return std::make_shared<attribute_bitset>();
    }
    const attribute_type* uuid_attribute(managed_object_type) const override { return nullptr; }
    const attribute_type* alias_attribute(managed_object_type t) const override {
        return row(t).alias;
    }
    const attribute_type* name_attribute(managed_object_type t) const override {
        return row(t).name;
    }
    const attribute_type* availability_attribute(managed_object_type t) const override {
        return row(t).available;
    }
    const attribute_type* parent_agent_attribute(managed_object_type t) const override {
        return row(t).agent;
    }
    bool is_operation_parameter(const attribute_type&) const override { return false; }
    bool is_special_attribute(const attribute_type&) const override { return false; }
    bool is_scrubbed_attribute(const attribute_type& a) const override {
        return scrubbed_id_ != 0 && a.id == scrubbed_id_;
    }

private:
    per_type row(managed_object_type t) const {
        for (const auto& r : answers_)
            if (r.type == t) return r;
        return {};
    }
    std::vector<per_type> answers_;
    std::uint16_t scrubbed_id_;
};

const attribute_type appliance_online = descriptor(1900, "appliance:is_available", 38);
const attribute_type appliance_agent = descriptor(1901, "appliance:parent_agent_uuid", 38);
const attribute_type* const appliance_descriptors[] = {&appliance_online, &appliance_agent,
                                                       nullptr};

const attribute_type fs_type =
    descriptor(173, "file_system:file_system_type", 29, attribute_kind_enumeration);
const attribute_type* const host_storage_descriptors[] = {&fs_type, nullptr};

const attribute_type cache_agent = descriptor(1523, "frw_cache_instance:parent_agent_uuid", 54);
const attribute_type cache_secret = descriptor(1475, "frw_cache_instance:password", 54);
const attribute_type* const caching_descriptors[] = {&cache_agent, &cache_secret, nullptr};

const attribute_type nmx_online = descriptor(62, "nmx:is_available", 2);
const attribute_type nmx_agent = descriptor(66, "nmx:parent_agent_uuid", 2);
const attribute_type nmx_alias = descriptor(146, "nmx:alias", 2);
const attribute_type nmx_name = descriptor(147, "nmx:name", 2);
const attribute_type* const device_descriptors[] = {&nmx_online, &nmx_agent, &nmx_alias,
                                                    &nmx_name, nullptr};

class ServerAttributeLookups : public testing::Test {
protected:
    void SetUp() override {
        clear_attribute_table_providers_for_test();
        fs_type.enum_names = std::make_shared<attribute_value_names>(attribute_value_names{
            {0, "FSTYPE_WIN_RAW"}, {3, "FSTYPE_NTFS"}, {8, "FSTYPE_EXT4"}, {24, "FSTYPE_REFS"}});
    }
    void TearDown() override { clear_attribute_table_providers_for_test(); }

    // Every product's table, in the order the server's start-up registers them.
    void register_server_tables() {
        register_attribute_table_provider(std::make_shared<product_table>(
            appliance_descriptors,
            std::vector<product_table::per_type>{
                {38, nullptr, nullptr, &appliance_online, &appliance_agent}}));
        register_attribute_table_provider(std::make_shared<product_table>(
            host_storage_descriptors, std::vector<product_table::per_type>{}));
        register_attribute_table_provider(std::make_shared<product_table>(
            caching_descriptors,
            std::vector<product_table::per_type>{{54, nullptr, nullptr, nullptr, &cache_agent}},
            1475));
        register_attribute_table_provider(std::make_shared<mgmt_attribute_table_provider>());
        register_attribute_table_provider(std::make_shared<product_table>(
            device_descriptors, std::vector<product_table::per_type>{
                                    {2, &nmx_alias, &nmx_name, &nmx_online, &nmx_agent}}));
    }

    static std::string name_of(const attribute_type* d) { return d ? d->name : "(null)"; }
};

TEST_F(ServerAttributeLookups, NamesEachTypesSpecialAttributesFromWhicheverTableKnowsThem) {
    register_server_tables();
    using lookup = const attribute_type* (*)(managed_object_type);
    const struct {
        lookup find;
        std::int32_t type;
        const char* expected;
    } cases[] = {
        {find_is_available_attribute, 1, "host:is_available"},
        {find_is_available_attribute, 2, "nmx:is_available"},  // the last table's answer
        {find_is_available_attribute, 38, "appliance:is_available"},
        {find_is_available_attribute, 5, "(null)"},
        {find_alias_attribute, 11, "alert_email_subscriber:alias"},
        {find_alias_attribute, 2, "nmx:alias"},
        {find_alias_attribute, 1, "(null)"},
        {find_alias_attribute, 16, "(null)"},
        {find_alias_attribute, 81, "(null)"},  // a type no table lists
        {find_name_attribute, 1, "host:hostname"},
        {find_name_attribute, 2, "nmx:name"},
        {find_name_attribute, 11, "(null)"},
        {find_parent_agent_attribute, 5, "command:parent_agent_uuid"},
        {find_parent_agent_attribute, 12, "agent_push_info:parent_agent_uuid"},
        {find_parent_agent_attribute, 2, "nmx:parent_agent_uuid"},
        {find_parent_agent_attribute, 54, "frw_cache_instance:parent_agent_uuid"},
        {find_parent_agent_attribute, 1, "(null)"},
        {find_parent_agent_attribute, 16, "(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(name_of(c.find(c.type)), c.expected);
    }
}

TEST_F(ServerAttributeLookups, BuildsEnumerationValuesFromText) {
    register_server_tables();
    const struct {
        const attribute_type* attr;
        const char* text;
        std::uint64_t value;
    } cases[] = {
        {&mgmt_attr::alert_subscription_send_when, "answ_condition_both", 3},
        {&mgmt_attr::alert_subscription_send_when, "condition_both", 0},  // names match in full
        {&mgmt_attr::command_status, "Running", 3},
        {&mgmt_attr::command_status, "4", 4},
        {&mgmt_attr::command_status, "4x", 0},
        {&mgmt_attr::command_status, "", 0},
        {&mgmt_attr::host_enabled_products, "kbl_os", 0x20},
        {&mgmt_attr::host_online_status, "PROXY", 3},
        {&mgmt_attr::command_type, "UNNAMED", 0},
        {&fs_type, "fstype_ntfs", 3},  // another product's attribute: its own names
        {&mgmt_attr::host_hostname, "HOST", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr->name + " " + c.text);
        EXPECT_EQ(parse_enum_value(*c.attr, c.text), c.value);
    }
}

TEST_F(ServerAttributeLookups, NamesFileSystemTypes) {
    register_server_tables();
    const struct {
        std::uint64_t value;
        const char* name;  // null: no name
    } cases[] = {
        {0, "FSTYPE_WIN_RAW"}, {3, "FSTYPE_NTFS"}, {24, "FSTYPE_REFS"}, {12, nullptr},
        {1u << 3, "FSTYPE_EXT4"}, {UINT64_MAX, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const string_ptr name = file_system_type_name(c.value);
        if (c.name) {
            ASSERT_TRUE(name);
            EXPECT_EQ(*name, c.name);
        } else {
            EXPECT_FALSE(name);
        }
    }
}

TEST_F(ServerAttributeLookups, NamesNoFileSystemTypeWithoutTheHostStorageTable) {
    register_attribute_table_provider(std::make_shared<mgmt_attribute_table_provider>());
    EXPECT_FALSE(file_system_type_name(3));
    EXPECT_FALSE(file_system_type_name(0));
}

TEST_F(ServerAttributeLookups, ScrubsOnlyWhatSomeTableMarksSecret) {
    register_server_tables();
    EXPECT_TRUE(is_secret_parameter_attribute(cache_secret));
    EXPECT_FALSE(is_secret_parameter_attribute(cache_agent));
    EXPECT_FALSE(is_secret_parameter_attribute(nmx_alias));
    for (auto entry = mgmt_attribute_descriptors; *entry; ++entry)
        EXPECT_FALSE(is_secret_parameter_attribute(**entry)) << (*entry)->name;
}

// Every checked-in value name, through the registry, before and after the
// table is built a second time.
TEST_F(ServerAttributeLookups, EveryValueNameSurvivesASecondBuild) {
    register_attribute_table_provider(std::make_shared<mgmt_attribute_table_provider>());
    auto check_every_name = [] {
        for (const auto& table : mgmt_attr::value_name_tables) {
            for (std::size_t r = 0; r < table.receiver_count; ++r) {
                const attribute_type& attr = *table.receivers[r];
                for (std::size_t i = 0; i < table.row_count; ++i) {
                    const auto& row = table.rows[i];
                    SCOPED_TRACE(attr.name + " " + row.name);
                    const string_ptr name = find_enum_text(attr, row.value);
                    ASSERT_TRUE(name);
                    EXPECT_EQ(*name, row.name);
                    EXPECT_EQ(parse_enum_value(attr, row.name), row.value);
                }
            }
        }
    };
    check_every_name();
    mgmt_attribute_table_provider again;
    check_every_name();
}

}  // namespace
}  // namespace qvo

#include "lib/qvo_mgmt/mgmt_attr/mgmt_attribute_table_provider.h"

#include <algorithm>
#include <iterator>

namespace qvo {

namespace {

bool listed(const attribute_type& attr, const attribute_type* const* begin,
            const attribute_type* const* end) {
    return std::any_of(begin, end, [&](const attribute_type* d) { return d->id == attr.id; });
}

}  // namespace

void attach_mgmt_value_names() {
    for (const auto& table : mgmt_attr::value_name_tables) {
        for (std::size_t r = 0; r < table.receiver_count; ++r) {
            auto names = std::make_shared<attribute_value_names>();
            for (std::size_t i = 0; i < table.row_count; ++i)
                (*names)[table.rows[i].value] = table.rows[i].name;
            // Replaces (and releases) a map an earlier provider attached.
            table.receivers[r]->enum_names = std::move(names);
        }
    }
}

mgmt_attribute_table_provider::mgmt_attribute_table_provider()
    : attribute_table_provider_base(mgmt_attribute_descriptors) {
    // Labels name attributes too; like short names, a later descriptor with
    // the same label replaces an earlier one ("Enabled", "Rule").
    for (auto entry = mgmt_attribute_descriptors; *entry; ++entry)
        if (!(*entry)->label.empty()) by_short_name[(*entry)->label] = *entry;
    attach_mgmt_value_names();
}

const attribute_type* mgmt_attribute_table_provider::known(const attribute_type& attr) const {
    return find_attribute(attr.id);
}

std::shared_ptr<attribute_bitset> mgmt_attribute_table_provider::critical_attributes() const {
    auto set = std::make_shared<attribute_bitset>();
    for (const attribute_type* d : mgmt_attr::critical_attributes) set->set(d->id);
    return set;
}

const attribute_type* mgmt_attribute_table_provider::uuid_attribute(
    managed_object_type type) const {
    switch (type.value) {
        case 1: return known(mgmt_attr::host_uuid);
        case 3: return known(mgmt_attr::label_assoc_uuid);
        case 4: return known(mgmt_attr::label_uuid);
        case 5: return known(mgmt_attr::command_uuid);
        case 8: return known(mgmt_attr::alert_history_uuid);
        case 9: return known(mgmt_attr::alert_rule_uuid);
        case 10: return known(mgmt_attr::alert_subscription_uuid);
        case 11: return known(mgmt_attr::alert_email_subscriber_uuid);
        case 12: return known(mgmt_attr::agent_push_info_uuid);
        case 34: return known(mgmt_attr::zms_config_uuid);
        case 35: return known(mgmt_attr::zms_contact_uuid);
        // A bug report's identity is the object uuid its manager keeps, not
        // an attribute.
        default: return nullptr;
    }
}

const attribute_type* mgmt_attribute_table_provider::alias_attribute(
    managed_object_type type) const {
    return type.value == 11 ? known(mgmt_attr::alert_email_subscriber_alias) : nullptr;
}

const attribute_type* mgmt_attribute_table_provider::name_attribute(
    managed_object_type type) const {
    return type.value == 1 ? known(mgmt_attr::host_hostname) : nullptr;
}

const attribute_type* mgmt_attribute_table_provider::availability_attribute(
    managed_object_type type) const {
    return type.value == 1 ? known(mgmt_attr::host_is_available) : nullptr;
}

const attribute_type* mgmt_attribute_table_provider::parent_agent_attribute(
    managed_object_type type) const {
    switch (type.value) {
        case 5: return known(mgmt_attr::command_parent_agent_uuid);
        case 12: return known(mgmt_attr::agent_push_info_parent_agent_uuid);
        default: return nullptr;
    }
}

bool mgmt_attribute_table_provider::is_operation_parameter(const attribute_type& attr) const {
    return listed(attr, std::begin(mgmt_attr::request_parameter_attributes),
                  std::end(mgmt_attr::request_parameter_attributes));
}

bool mgmt_attribute_table_provider::is_special_attribute(const attribute_type& attr) const {
    return listed(attr, std::begin(mgmt_attr::command_param_attributes),
                  std::end(mgmt_attr::command_param_attributes));
}

bool mgmt_attribute_table_provider::is_scrubbed_attribute(const attribute_type&) const {
    return false;
}

}  // namespace qvo

// The attribute table of the management product: host, label association,
// label, command, alert history, alert rule, alert subscription, alert e-mail
// subscriber, agent push information, bug report, ZMS configuration and ZMS
// contact.
//
// The descriptors themselves are generated (mgmt_attributes_gen.h, from
// mgmt_attributes.table); this provider indexes them through the framework's
// base, attaches the value-name tables to the enumeration and flag-set
// descriptors, and answers the per-type questions every product's table
// answers. Display labels are lookup names too ("Agent Version" finds
// host:agent_version), as the server's filters and columns use them.
//
// Thread safety: built once during start-up, before it is registered and
// before any lookup; read-only afterwards. The value-name tables belong to the
// static descriptors: building the provider again gives each descriptor a new
// map of the same content, and a holder of the old map keeps it alive.
#pragma once

#include <memory>

#include "lib/qvo_mgmt/mgmt_attr/mgmt_attributes_gen.h"
#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"

namespace qvo {

class mgmt_attribute_table_provider : public attribute_table_provider_base {
public:
    // Throws std::bad_alloc; nothing is registered by construction.
    mgmt_attribute_table_provider();

    // The command completion attributes and their bug-report mirrors; a new
    // set on every call, so callers may change it.
    std::shared_ptr<attribute_bitset> critical_attributes() const override;
    const attribute_type* uuid_attribute(managed_object_type type) const override;
    const attribute_type* alias_attribute(managed_object_type type) const override;
    const attribute_type* name_attribute(managed_object_type type) const override;
    const attribute_type* availability_attribute(managed_object_type type) const override;
    const attribute_type* parent_agent_attribute(managed_object_type type) const override;
    // The bug report's request parameters.
    bool is_operation_parameter(const attribute_type& attr) const override;
    // Bug-report attributes carried in the command's parameter text.
    bool is_special_attribute(const attribute_type& attr) const override;
    // No management attribute holds a secret.
    bool is_scrubbed_attribute(const attribute_type& attr) const override;

private:
    const attribute_type* known(const attribute_type& attr) const;
};

// Gives every enumeration and flag-set descriptor of the management table a
// fresh map of its value names. The provider's constructor calls it.
void attach_mgmt_value_names();

}  // namespace qvo

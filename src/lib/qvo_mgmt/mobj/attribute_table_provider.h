// Attribute tables and their process-wide registry.
//
// Every product has one generated, null-terminated array of pointers to
// static `qvo::attribute_type` descriptors. A provider indexes one such table
// and answers lookups by id, by name and by object type, turns enumeration
// values into texts and back, and names a few special attributes per type.
// Products derive their provider from `attribute_table_provider_base`, which
// implements the lookups; they add the nine per-product answers from
// `critical_attributes` on.
//
// Each product enters its provider with register_attribute_table_provider()
// once, in its successful initialize; the registry functions below then ask
// every provider in registration order.
//
// Thread safety: providers and the registry are written only during product
// initialisation on the start-up thread and are read-only afterwards, from any
// thread, without locks. Nothing ever removes a provider.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/qvo_mgmt/mobj/attribute_bitset.h"
#include "lib/qvo_mgmt/mobj/attribute_type.h"
#include "lib/qvo_mgmt/mobj/object_types.h"

namespace qvo {

using attribute_list = std::vector<const attribute_type*>;
using string_ptr = std::shared_ptr<std::string>;
using string_list_ptr = std::shared_ptr<std::vector<std::shared_ptr<std::string>>>;

class attribute_table_provider {
public:
    virtual ~attribute_table_provider() = default;

    // A descriptor by decimal id, by full name or by short name ("uuid" or an
    // alias); null when none. A name that starts with a digit but is not a
    // 16-bit number throws std::invalid_argument.
    virtual const attribute_type* find_attribute_by_name(const std::string& name) const = 0;
    virtual const attribute_type* find_attribute_by_full_name(const std::string& name) const = 0;
    virtual const attribute_type* find_attribute(std::uint16_t id) const = 0;
    // The type's descriptors in table order (shared, callers must not change
    // it); empty pointer for a type this table does not hold.
    virtual std::shared_ptr<const attribute_list> attributes_of_type(
        managed_object_type type) const = 0;
    // A new set of the type's ids; empty pointer for an unknown type.
    virtual std::shared_ptr<attribute_bitset> attribute_set_of_type(
        managed_object_type type) const = 0;
    virtual bool enum_value_from_text(const attribute_type& attr, const std::string& text,
                                      std::uint64_t& value) const = 0;
    virtual bool enum_text_from_value(const attribute_type& attr, std::uint64_t value,
                                      string_ptr& text) const = 0;
    virtual bool flag_names_from_value(const attribute_type& attr, std::uint64_t mask,
                                       string_list_ptr& names) const = 0;

    // Per-product answers.
    virtual std::shared_ptr<attribute_bitset> critical_attributes() const = 0;
    virtual const attribute_type* uuid_attribute(managed_object_type type) const = 0;
    virtual const attribute_type* alias_attribute(managed_object_type type) const = 0;
    virtual const attribute_type* name_attribute(managed_object_type type) const = 0;
    virtual const attribute_type* availability_attribute(managed_object_type type) const = 0;
    virtual const attribute_type* parent_agent_attribute(managed_object_type type) const = 0;
    virtual bool is_operation_parameter(const attribute_type& attr) const = 0;
    virtual bool is_special_attribute(const attribute_type& attr) const = 0;
    virtual bool is_scrubbed_attribute(const attribute_type& attr) const = 0;
};

// Lookups over one generated table. The table (a null-terminated array of
// descriptors with static storage duration) must outlive the provider.
class attribute_table_provider_base : public attribute_table_provider {
public:
    explicit attribute_table_provider_base(const attribute_type* const* table);

    const attribute_type* find_attribute_by_name(const std::string& name) const override;
    const attribute_type* find_attribute_by_full_name(const std::string& name) const override;
    const attribute_type* find_attribute(std::uint16_t id) const override;
    std::shared_ptr<const attribute_list> attributes_of_type(
        managed_object_type type) const override;
    std::shared_ptr<attribute_bitset> attribute_set_of_type(
        managed_object_type type) const override;
    bool enum_value_from_text(const attribute_type& attr, const std::string& text,
                              std::uint64_t& value) const override;
    bool enum_text_from_value(const attribute_type& attr, std::uint64_t value,
                              string_ptr& text) const override;
    bool flag_names_from_value(const attribute_type& attr, std::uint64_t mask,
                               string_list_ptr& names) const override;

protected:
    std::map<std::uint16_t, const attribute_type*> by_id;
    std::map<std::string, const attribute_type*> by_name;
    // Short names and aliases; a later descriptor of the same short name
    // replaces an earlier one, so "uuid" names the last such attribute.
    std::map<std::string, const attribute_type*> by_short_name;
    std::map<std::int32_t, std::shared_ptr<attribute_list>> by_type;
    std::map<std::int32_t, std::shared_ptr<attribute_bitset>> sets_by_type;
};

// Appends a provider to the process-wide registry.
void register_attribute_table_provider(std::shared_ptr<attribute_table_provider> provider);

// The registered providers, in registration order.
const std::vector<std::shared_ptr<attribute_table_provider>>& attribute_table_providers();

// Asks every registered provider in registration order and returns the first
// answer that tests true (a descriptor, a non-empty pointer, true); a
// value-initialised answer (null, empty, false) when none does. Each provider
// is held by a counted reference while it answers.
template <typename Ask>
auto first_provider_answer(Ask&& ask) {
    using answer = std::invoke_result_t<Ask&, const attribute_table_provider&>;
    for (std::shared_ptr<const attribute_table_provider> p : attribute_table_providers()) {
        if (answer a = ask(*p)) return a;
    }
    return answer{};
}

// First non-null answer of the registered providers, in registration order.
const attribute_type* find_attribute_by_id(std::uint16_t id);
std::shared_ptr<const attribute_list> find_attributes_of_type(managed_object_type type);
const attribute_type* find_uuid_attribute(managed_object_type type);
const attribute_type* find_attribute_by_name(const std::string& name);
std::shared_ptr<attribute_bitset> find_type_table_entry(managed_object_type type);

// The first provider's answer for the type's alias attribute (a user-given
// name the server keeps across full updates), name attribute (the fallback
// display name), availability flag and owning agent's uuid; null when no
// provider names one.
const attribute_type* find_alias_attribute(managed_object_type type);
const attribute_type* find_name_attribute(managed_object_type type);
const attribute_type* find_is_available_attribute(managed_object_type type);
const attribute_type* find_parent_agent_attribute(managed_object_type type);

// The value of an enumeration or flag name (any letter case), or of a decimal
// text, from the first provider that converts it. Callers that build values
// from text take 0 both for "" and for a text no provider converts; use a
// provider's enum_value_from_text where the two must be told apart.
std::uint64_t parse_enum_value(const attribute_type& attr, const std::string& text);
// The name of an enumeration value (or single flag bit) from the first
// provider that knows it; empty pointer when none does.
string_ptr find_enum_text(const attribute_type& attr, std::uint64_t value);
// True when any provider says the attribute's values must not be kept, so
// stored command parameters drop them.
bool is_scrubbed_attribute(const attribute_type& attr);
inline bool is_secret_parameter_attribute(const attribute_type& attr) {
    return is_scrubbed_attribute(attr);
}

// The union of every provider's critical attributes (empty with no provider).
std::shared_ptr<attribute_bitset> critical_attributes();
// True when any provider marks the attribute as travelling in a command's
// parameter text.
bool is_special_attribute(const attribute_type& attr);

// The kind of the server's attribute value that stores an attribute: 2 (32-bit
// integer) for kind 1, 4 (real) for kind 3, 3 (64-bit integer) for kinds 4, 8
// and 9, 5 (string) for every other kind.
int attribute_value_kind(const attribute_type& attr);

// Test hook: empties the registry so each test starts from none.
void clear_attribute_table_providers_for_test();

// The server's repository code spells the registry lookups by these names.
namespace attribute_tables {
using qvo::find_alias_attribute;
using qvo::find_enum_text;
using qvo::find_is_available_attribute;
using qvo::find_parent_agent_attribute;
inline const attribute_type* find_fallback_name_attribute(managed_object_type type) {
    return find_name_attribute(type);
}
// 0 for a null descriptor, as for a text no provider converts.
inline std::uint64_t value_from_text(const attribute_type* attr, const std::string& text) {
    return attr ? parse_enum_value(*attr, text) : 0;
}
}  // namespace attribute_tables

}  // namespace qvo

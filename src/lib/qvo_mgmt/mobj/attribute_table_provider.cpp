#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace qvo {

namespace {

std::vector<std::shared_ptr<attribute_table_provider>>& registry() {
    static std::vector<std::shared_ptr<attribute_table_provider>> providers;
    return providers;
}

bool starts_with_digit(const std::string& text) {
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
}

// Parses the whole of `text` as an unsigned decimal number of type T.
template <typename T>
bool parse_whole(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

attribute_table_provider_base::attribute_table_provider_base(const attribute_type* const* table) {
    for (auto entry = table; entry && *entry; ++entry) {
        const attribute_type* d = *entry;
        by_id[d->id] = d;
        by_name[d->name] = d;
        if (auto colon = d->name.find(':'); colon != std::string::npos)
            by_short_name[d->name.substr(colon + 1)] = d;
        if (!d->alias1.empty()) by_short_name[d->alias1] = d;
        if (!d->alias2.empty()) by_short_name[d->alias2] = d;
        auto& list = by_type[d->object_type];
        if (!list) {
            list = std::make_shared<attribute_list>();
            sets_by_type[d->object_type] = std::make_shared<attribute_bitset>();
        }
        list->push_back(d);
        sets_by_type[d->object_type]->set(d->id);
    }
}

const attribute_type* attribute_table_provider_base::find_attribute_by_name(
    const std::string& name) const {
    if (name.empty()) return nullptr;
    if (starts_with_digit(name)) {
        std::uint16_t id = 0;
        if (!parse_whole(name, id))
            throw std::invalid_argument("not an attribute id: \"" + name + "\"");
        if (auto d = find_attribute(id)) return d;
    }
    if (auto d = find_attribute_by_full_name(name)) return d;
    auto it = by_short_name.find(name);
    return it == by_short_name.end() ? nullptr : it->second;
}

const attribute_type* attribute_table_provider_base::find_attribute_by_full_name(
    const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

const attribute_type* attribute_table_provider_base::find_attribute(std::uint16_t id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
}

std::shared_ptr<const attribute_list> attribute_table_provider_base::attributes_of_type(
    managed_object_type type) const {
    auto it = by_type.find(type);
    if (it == by_type.end()) return nullptr;
    return it->second;
}

std::shared_ptr<attribute_bitset> attribute_table_provider_base::attribute_set_of_type(
    managed_object_type type) const {
    auto it = sets_by_type.find(type);
    if (it == sets_by_type.end()) return nullptr;
    return std::make_shared<attribute_bitset>(*it->second);
}

bool attribute_table_provider_base::enum_value_from_text(const attribute_type& attr,
                                                         const std::string& text,
                                                         std::uint64_t& value) const {
    if (text.empty()) {
        value = 0;
        return true;
    }
    if (starts_with_digit(text)) {
        std::uint64_t number = 0;
        if (parse_whole(text, number)) {
            value = number;
            return true;
        }
        // Not a number after all ("3par"): try it as a name.
    }
    if (auto names = attr.enum_names) {
        for (const auto& [v, name] : *names) {
            if (same_ignoring_case(name, text)) {
                value = v;
                return true;
            }
        }
    }
    return false;
}

bool attribute_table_provider_base::enum_text_from_value(const attribute_type& attr,
                                                         std::uint64_t value,
                                                         string_ptr& text) const {
    auto names = attr.enum_names;
    if (!names) return false;
    auto it = names->find(value);
    if (it == names->end()) return false;
    text = std::make_shared<std::string>(it->second);
    return true;
}

bool attribute_table_provider_base::flag_names_from_value(const attribute_type& attr,
                                                          std::uint64_t mask,
                                                          string_list_ptr& names) const {
    names = std::make_shared<std::vector<std::shared_ptr<std::string>>>();
    for (unsigned b = 0; b < 64; ++b) {
        const std::uint64_t bit = std::uint64_t{1} << b;
        if ((mask & bit) == 0) continue;
        string_ptr text;
        if (enum_text_from_value(attr, bit, text)) names->push_back(text);
    }
    return !names->empty();
}

void register_attribute_table_provider(std::shared_ptr<attribute_table_provider> provider) {
    if (provider) registry().push_back(std::move(provider));
}

const std::vector<std::shared_ptr<attribute_table_provider>>& attribute_table_providers() {
    return registry();
}

const attribute_type* find_attribute_by_id(std::uint16_t id) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.find_attribute(id);
    });
}

std::shared_ptr<const attribute_list> find_attributes_of_type(managed_object_type type) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        auto list = p.attributes_of_type(type);
        return list && !list->empty() ? list : nullptr;
    });
}

const attribute_type* find_uuid_attribute(managed_object_type type) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.uuid_attribute(type);
    });
}

const attribute_type* find_attribute_by_name(const std::string& name) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.find_attribute_by_name(name);
    });
}

std::shared_ptr<attribute_bitset> find_type_table_entry(managed_object_type type) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.attribute_set_of_type(type);
    });
}

const attribute_type* find_alias_attribute(managed_object_type type) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.alias_attribute(type);
    });
}

const attribute_type* find_name_attribute(managed_object_type type) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.name_attribute(type);
    });
}

const attribute_type* find_is_available_attribute(managed_object_type type) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.availability_attribute(type);
    });
}

const attribute_type* find_parent_agent_attribute(managed_object_type type) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.parent_agent_attribute(type);
    });
}

std::uint64_t parse_enum_value(const attribute_type& attr, const std::string& text) {
    std::uint64_t value = 0;
    const bool found = first_provider_answer([&](const attribute_table_provider& p) {
        // A provider that fails must not leave a partial value behind.
        value = 0;
        return p.enum_value_from_text(attr, text, value);
    });
    return found ? value : 0;
}

string_ptr find_enum_text(const attribute_type& attr, std::uint64_t value) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        string_ptr text;
        return p.enum_text_from_value(attr, value, text) ? text : nullptr;
    });
}

bool is_scrubbed_attribute(const attribute_type& attr) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.is_scrubbed_attribute(attr);
    });
}

std::shared_ptr<attribute_bitset> critical_attributes() {
    auto all = std::make_shared<attribute_bitset>();
    for (const auto& p : registry()) {
        if (auto set = p->critical_attributes()) *all |= *set;
    }
    return all;
}

bool is_special_attribute(const attribute_type& attr) {
    return first_provider_answer([&](const attribute_table_provider& p) {
        return p.is_special_attribute(attr);
    });
}

int attribute_value_kind(const attribute_type& attr) {
    switch (attr.kind) {
        case attribute_kind_integer: return 2;
        case attribute_kind_real: return 4;
        case attribute_kind_int64:
        case attribute_kind_enumeration:
        case attribute_kind_flags: return 3;
        default: return 5;
    }
}

void clear_attribute_table_providers_for_test() {
    registry().clear();
}

}  // namespace qvo

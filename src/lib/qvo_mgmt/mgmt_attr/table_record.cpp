#include "lib/qvo_mgmt/mgmt_attr/table_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/qvo_mgmt/mgmt_attr/mgmt_attributes_gen.h"

namespace qvo {

namespace {

bool is_signed_32(std::int32_t storage) {
    return storage == attribute_storage_enum || storage == attribute_storage_progress;
}

std::uint64_t float_bits(float value) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

}  // namespace

table_record::table_record(managed_object_type type, std::vector<const attribute_type*> attrs)
    : type_(type), attrs_(std::move(attrs)), slots_(attrs_.size()) {}

const table_record::slot* table_record::find(std::uint16_t id,
                                             std::initializer_list<std::int32_t> storages) const {
    for (std::size_t i = 0; i < attrs_.size(); ++i) {
        if (attrs_[i]->id != id) continue;
        const bool fits =
            std::find(storages.begin(), storages.end(), attrs_[i]->value_type) != storages.end();
        return fits ? &slots_[i] : nullptr;
    }
    return nullptr;
}

table_record::slot* table_record::find(std::uint16_t id,
                                       std::initializer_list<std::int32_t> storages) {
    return const_cast<slot*>(std::as_const(*this).find(id, storages));
}

bool table_record::has_attribute(std::uint16_t id) const {
    for (std::size_t i = 0; i < attrs_.size(); ++i) {
        if (attrs_[i]->id == id) return slots_[i].present;
    }
    return false;
}

void table_record::clear_attribute(std::uint16_t id) {
    for (std::size_t i = 0; i < attrs_.size(); ++i) {
        if (attrs_[i]->id == id) slots_[i].present = false;
    }
}

std::shared_ptr<attribute_bitset> table_record::present_attributes() const {
    auto set = std::make_shared<attribute_bitset>();
    for (std::size_t i = 0; i < attrs_.size(); ++i) {
        if (slots_[i].present) set->set(attrs_[i]->id);
    }
    return set;
}

const_string_ptr table_record::get_string(std::uint16_t id) const {
    const slot* s = find(id, {attribute_storage_string});
    return s ? s->text : const_string_ptr();
}

void table_record::set_string(std::uint16_t id, const_string_ptr value) {
    if (slot* s = find(id, {attribute_storage_string})) {
        s->text = value ? std::move(value) : std::make_shared<const std::string>();
        s->present = true;
    }
}

std::uint8_t table_record::get_u8(std::uint16_t id) const {
    const slot* s = find(id, {attribute_storage_bool});
    return s ? static_cast<std::uint8_t>(s->bits) : 0;
}

void table_record::set_u8(std::uint16_t id, std::uint8_t value) {
    if (slot* s = find(id, {attribute_storage_bool})) *s = {true, value, nullptr};
}

std::uint16_t table_record::get_u16(std::uint16_t id) const {
    const slot* s = find(id, {attribute_storage_u16});
    return s ? static_cast<std::uint16_t>(s->bits) : 0;
}

void table_record::set_u16(std::uint16_t id, std::uint16_t value) {
    if (slot* s = find(id, {attribute_storage_u16})) *s = {true, value, nullptr};
}

std::uint32_t table_record::get_u32(std::uint16_t id) const {
    const slot* s = find(id, {attribute_storage_u32});
    return s ? static_cast<std::uint32_t>(s->bits) : 0;
}

void table_record::set_u32(std::uint16_t id, std::uint32_t value) {
    if (slot* s = find(id, {attribute_storage_u32})) *s = {true, value, nullptr};
}

std::uint64_t table_record::get_u64(std::uint16_t id) const {
    for (std::size_t i = 0; i < attrs_.size(); ++i) {
        if (attrs_[i]->id != id) continue;
        const std::int32_t storage = attrs_[i]->value_type;
        if (storage == attribute_storage_u64) return slots_[i].bits;
        if (is_signed_32(storage)) {
            // Widened with the sign of the 32-bit value.
            const auto narrow =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(slots_[i].bits));
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(narrow));
        }
        return 0;
    }
    return 0;
}

void table_record::set_u64(std::uint16_t id, std::uint64_t value) {
    for (std::size_t i = 0; i < attrs_.size(); ++i) {
        if (attrs_[i]->id != id) continue;
        const std::int32_t storage = attrs_[i]->value_type;
        if (storage == attribute_storage_u64) slots_[i] = {true, value, nullptr};
        if (is_signed_32(storage)) slots_[i] = {true, value & 0xFFFFFFFFu, nullptr};
        return;
    }
}

std::int64_t table_record::get_i64(std::uint16_t id) const {
    const slot* s = find(id, {attribute_storage_i64});
    return s ? static_cast<std::int64_t>(s->bits) : 0;
}

void table_record::set_i64(std::uint16_t id, std::int64_t value) {
    if (slot* s = find(id, {attribute_storage_i64})) {
        *s = {true, static_cast<std::uint64_t>(value), nullptr};
    }
}

float table_record::get_float(std::uint16_t id) const {
    const slot* s = find(id, {attribute_storage_float});
    if (!s) return 0.0f;
    float value = 0.0f;
    const auto raw = static_cast<std::uint32_t>(s->bits);
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

void table_record::set_float(std::uint16_t id, float value) {
    if (slot* s = find(id, {attribute_storage_float})) *s = {true, float_bits(value), nullptr};
}

bool table_record::values_equal(std::size_t i, const table_record& other) const {
    const slot& mine = slots_[i];
    const slot& theirs = other.slots_[i];
    switch (attrs_[i]->value_type) {
        case attribute_storage_string:
            return mine.text == theirs.text ||
                   (mine.text && theirs.text && *mine.text == *theirs.text);
        case attribute_storage_float:
            return get_float(attrs_[i]->id) == other.get_float(attrs_[i]->id);
        default: return mine.bits == theirs.bits;
    }
}

bool table_record::equals(const table_record& other) const {
    if (type_ != other.type_ || attrs_ != other.attrs_) return false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Only records that hold every attribute can be equal: an attribute
        // absent from both counts as a difference.
        if (!slots_[i].present || !other.slots_[i].present) return false;
        if (!values_equal(i, other)) return false;
    }
    return true;
}

void table_record::diff(const table_record& newer, attribute_bitset& changed,
                        attribute_bitset& removed) const {
    if (attrs_ != newer.attrs_) return;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const bool mine = slots_[i].present;
        const bool theirs = newer.slots_[i].present;
        mark_attribute_difference(mine, theirs, mine && theirs && values_equal(i, newer), changed,
                                  removed, attrs_[i]->id);
    }
}

void table_record::merge_missing(const table_record& other) {
    if (attrs_ != other.attrs_) return;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].present && other.slots_[i].present) slots_[i] = other.slots_[i];
    }
}

void table_record::copy_attribute(const table_record& from, std::uint16_t id) {
    for (std::size_t i = 0; i < attrs_.size(); ++i) {
        if (attrs_[i]->id != id) continue;
        for (std::size_t j = 0; j < from.attrs_.size(); ++j) {
            if (from.attrs_[j] != attrs_[i]) continue;
            if (from.slots_[j].present)
                slots_[i] = from.slots_[j];
            else
                slots_[i].present = false;
        }
        return;
    }
}

std::vector<const attribute_type*> mgmt_type_attributes(managed_object_type type,
                                                        bool writable_form) {
    const auto* const writable_only_end =
        mgmt_attr::writable_only_attributes + mgmt_attr::writable_only_count;
    std::vector<const attribute_type*> attrs;
    for (const attribute_type* const* d = mgmt_attribute_descriptors; *d; ++d) {
        if ((*d)->object_type != static_cast<std::int32_t>(type)) continue;
        if (!writable_form && std::find(mgmt_attr::writable_only_attributes, writable_only_end,
                                        *d) != writable_only_end)
            continue;
        attrs.push_back(*d);
    }
    return attrs;
}

}  // namespace qvo

// The descriptor of one attribute of one managed-object type. Every product
// (device, host storage, caching product, appliance, management) has one
// generated table of these records; the ids form one number space shared by all
// of them, each below attribute_id_limit, so one attribute_bitset can hold any
// set of attributes. Descriptors have static storage duration and are referred
// to by address; nothing writes one after start-up except enum_names, which the
// owning product's attribute-table provider attaches once during its
// construction, before any other component runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qvo {

// One more than the largest attribute id of the system.
inline constexpr std::uint16_t attribute_id_limit = 2110;

// How a value is interpreted (`kind`).
enum attribute_kind : std::int32_t {
    attribute_kind_integer = 1,  // integer or boolean
    attribute_kind_text = 2,
    attribute_kind_real = 3,
    attribute_kind_int64 = 4,  // counters, byte counts, times in seconds since 1970
    // 5: a uuid; in the management table, a reference to an object of one of
    // `target_types`.
    attribute_kind_reference = 5,
    // 6: the uuid of another object; in the management table, a reference whose
    // target's type is held in `target_type_attribute`.
    attribute_kind_typed_reference = 6,
    attribute_kind_enumeration = 8,
    attribute_kind_flags = 9,
};

// How a value is held in a data class and carried on the wire (`value_type`).
enum attribute_storage : std::int32_t {
    attribute_storage_bool = 1,  // bool or unsigned 8-bit
    attribute_storage_u16 = 2,
    attribute_storage_u32 = 3,
    attribute_storage_u64 = 4,
    attribute_storage_i64 = 5,
    attribute_storage_string = 6,
    attribute_storage_float = 7,
    attribute_storage_enum = 8,        // held as an unsigned 64-bit number
    attribute_storage_progress = 9,    // command progress: never copied, applied or parsed
};

using attribute_value_names = std::map<std::uint64_t, std::string>;

struct attribute_type {
    std::uint16_t id = 0;
    std::string name;    // type name, ':' and the attribute name: "host:hostname"
    std::string label;   // display label ("Agent Version"); often empty
    std::string alias1;  // further lookup names; often empty
    std::string alias2;
    std::int32_t object_type = 0;  // qvo::managed_object_type of the owning type
    std::int32_t kind = 0;         // attribute_kind
    std::int32_t value_type = 0;   // attribute_storage
    // For references: the object types the reference may point at, ended by 0; null otherwise.
    const std::int32_t* target_types = nullptr;
    // For typed references: the same type's attribute holding the target's type.
    const attribute_type* target_type_attribute = nullptr;
    // The related attribute: for an attribute an operation type shares with the
    // command type, the command's attribute of the same short name; otherwise
    // the descriptor itself.
    const attribute_type* linked = nullptr;
    // Names of enumeration values (kind 8) or flag bits (kind 9); null until the
    // product's provider attaches them.
    mutable std::shared_ptr<const attribute_value_names> enum_names;
};

}  // namespace qvo

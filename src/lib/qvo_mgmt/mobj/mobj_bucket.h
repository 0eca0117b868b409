// The base of every managed object's data class (the record of its typed
// attributes), and the rule by which two records of one type are compared.
//
// Generated data classes `<t>` (with their writable form `<t>_priv`) derive
// from mobj_bucket, hold each attribute as a member plus a presence flag, and
// add equals(), diff() and merge_missing() that follow the contract below,
// marking each attribute through mark_attribute_difference(). The value
// accessors by id dispatch on the attribute's storage (attribute_storage);
// a data class overrides only the pairs it has attributes for, and for an id
// it does not hold its getters answer the defaults here and its setters do
// nothing.
//
// Clearing an attribute clears only its presence: has_attribute(), diff(),
// equals() and present_attributes() stop seeing it, while the getters still
// answer the stored value.
//
// Thread safety: a record is filled by one thread and, once installed in a
// handler, never changed again, so readers need no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/qvo_mgmt/mobj/attribute_bitset.h"
#include "lib/qvo_mgmt/mobj/object_types.h"

namespace qvo {

using const_string_ptr = std::shared_ptr<const std::string>;

class mobj_bucket {
public:
    virtual ~mobj_bucket() = default;

    virtual managed_object_type get_type() const = 0;
    virtual bool has_attribute(std::uint16_t id) const = 0;
    virtual void clear_attribute(std::uint16_t id) = 0;
    // A new set holding exactly the ids present in this record.
    virtual std::shared_ptr<attribute_bitset> present_attributes() const = 0;

    virtual const_string_ptr get_string(std::uint16_t id) const;
    virtual void set_string(std::uint16_t id, const_string_ptr value);
    virtual std::uint8_t get_u8(std::uint16_t id) const;
    virtual void set_u8(std::uint16_t id, std::uint8_t value);
    virtual std::uint16_t get_u16(std::uint16_t id) const;
    virtual void set_u16(std::uint16_t id, std::uint16_t value);
    virtual std::uint32_t get_u32(std::uint16_t id) const;
    virtual void set_u32(std::uint16_t id, std::uint32_t value);
    // A further integer pair that no attribute uses; kept for the record
    // layout every data class shares.
    virtual std::int32_t get_i32(std::uint16_t id) const;
    virtual void set_i32(std::uint16_t id, std::int32_t value);
    virtual std::uint64_t get_u64(std::uint16_t id) const;
    virtual void set_u64(std::uint16_t id, std::uint64_t value);
    virtual std::int64_t get_i64(std::uint16_t id) const;
    virtual void set_i64(std::uint16_t id, std::int64_t value);
    virtual float get_float(std::uint16_t id) const;
    virtual void set_float(std::uint16_t id, float value);

protected:
    mobj_bucket() = default;
    mobj_bucket(const mobj_bucket&) = default;
    mobj_bucket& operator=(const mobj_bucket&) = default;
};

// Marks one attribute of a diff of an old record (this) against a new one
// (other): present only in the old one -> removed; in the new one and not the
// old, or in both with different values -> changed. Bits are only ever set,
// so several diffs can be gathered into one pair of sets. `values_equal` is
// only meaningful when both records have the attribute.
void mark_attribute_difference(bool this_has, bool other_has, bool values_equal,
                               attribute_bitset& changed, attribute_bitset& removed,
                               std::uint16_t id);

// Copies one attribute between records of possibly different types through the
// accessor pair of `storage` (an attribute_storage value): source id `from`,
// target id `to`. Progress values (storage 9) are never copied. Answers false
// when the storage has no accessor pair.
bool copy_attribute_value(const mobj_bucket& source, std::uint16_t from, mobj_bucket& target,
                          std::uint16_t to, std::int32_t storage);

}  // namespace qvo

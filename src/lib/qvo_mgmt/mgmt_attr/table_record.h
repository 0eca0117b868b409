// A data class driven by an attribute table: one record of one managed-object
// type whose attributes are the descriptors handed to its constructor, in
// table order. Values are held by storage kind; a present bit per attribute
// says which hold a value. The management data classes (host, command, bug
// report) are thin types over it.
//
// Text attributes that are present always point to a text: setting an empty
// pointer stores an empty text. Enumerations and command progress are held
// as signed 32-bit numbers and read back widened with their sign.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/qvo_mgmt/mobj/attribute_type.h"
#include "lib/qvo_mgmt/mobj/mobj_bucket.h"

namespace qvo {

class table_record : public mobj_bucket {
public:
    managed_object_type get_type() const override { return type_; }
    bool has_attribute(std::uint16_t id) const override;
    void clear_attribute(std::uint16_t id) override;
    std::shared_ptr<attribute_bitset> present_attributes() const override;

    const_string_ptr get_string(std::uint16_t id) const override;
    void set_string(std::uint16_t id, const_string_ptr value) override;
    std::uint8_t get_u8(std::uint16_t id) const override;
    void set_u8(std::uint16_t id, std::uint8_t value) override;
    std::uint16_t get_u16(std::uint16_t id) const override;
    void set_u16(std::uint16_t id, std::uint16_t value) override;
    std::uint32_t get_u32(std::uint16_t id) const override;
    void set_u32(std::uint16_t id, std::uint32_t value) override;
    std::uint64_t get_u64(std::uint16_t id) const override;
    void set_u64(std::uint16_t id, std::uint64_t value) override;
    std::int64_t get_i64(std::uint16_t id) const override;
    void set_i64(std::uint16_t id, std::int64_t value) override;
    float get_float(std::uint16_t id) const override;
    void set_float(std::uint16_t id, float value) override;

    // Same attributes, every one of them present in both with equal values
    // (texts by content, floats by ==, so a NaN never equals).
    bool equals(const table_record& other) const;
    // Marks in `changed`/`removed` how `newer` differs from this record.
    void diff(const table_record& newer, attribute_bitset& changed,
              attribute_bitset& removed) const;
    // Copies every attribute `other` has and this record lacks (same ids).
    void merge_missing(const table_record& other);
    // Makes attribute `id` what it is in `from`: its value when `from` holds
    // it, absent (value kept) when not. Nothing when either record lacks `id`.
    void copy_attribute(const table_record& from, std::uint16_t id);

    // The descriptors this record holds, in table order.
    const std::vector<const attribute_type*>& attributes() const { return attrs_; }

protected:
    table_record(managed_object_type type, std::vector<const attribute_type*> attrs);

private:
    struct slot {
        bool present = false;
        std::uint64_t bits = 0;  // every integer kind, and float bits
        const_string_ptr text;
    };

    // The slot of `id` when this record holds it with one of `storages`.
    const slot* find(std::uint16_t id, std::initializer_list<std::int32_t> storages) const;
    slot* find(std::uint16_t id, std::initializer_list<std::int32_t> storages);
    bool values_equal(std::size_t index, const table_record& other) const;

    managed_object_type type_;
    std::vector<const attribute_type*> attrs_;
    std::vector<slot> slots_;
};

// The descriptors of `type` in the management table, in table order; the
// base form leaves out those only the writable form holds.
std::vector<const attribute_type*> mgmt_type_attributes(managed_object_type type,
                                                        bool writable_form);

}  // namespace qvo

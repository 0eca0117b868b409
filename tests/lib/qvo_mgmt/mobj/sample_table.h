// A small attribute table and a hand-written data class shaped like the
// generated ones, for the framework's tests. Type 2 ("sample") has a string
// (401), a 32-bit number (402), a float (403), an enumeration (404) and the
// highest id (2109, 64-bit); type 1 has its uuid (23) and a name (24).
#pragma once

#include <memory>

#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"
#include "lib/qvo_mgmt/mobj/mobj_bucket.h"

namespace qvo::test {

// A descriptor with the fields the framework reads.
inline attribute_type make_attr(std::uint16_t id, const char* name, std::int32_t type,
                                std::int32_t kind, std::int32_t storage, const char* alias = "") {
    attribute_type a;
    a.id = id;
    a.name = name;
    a.alias1 = alias;
    a.object_type = type;
    a.kind = kind;
    a.value_type = storage;
    a.linked = nullptr;
    return a;
}

extern const attribute_type* const sample_table[];
extern const attribute_type attr_host_uuid, attr_host_name, attr_text, attr_number, attr_real,
    attr_state, attr_counter;

// A provider over any test table whose per-product answers are "none" unless
// a test overrides them.
class table_provider : public attribute_table_provider_base {
public:
    explicit table_provider(const attribute_type* const* table)
        : attribute_table_provider_base(table) {}
    std::shared_ptr<attribute_bitset> critical_attributes() const override { return nullptr; }
    const attribute_type* uuid_attribute(managed_object_type) const override { return nullptr; }
    const attribute_type* alias_attribute(managed_object_type) const override { return nullptr; }
    const attribute_type* name_attribute(managed_object_type) const override { return nullptr; }
    const attribute_type* availability_attribute(managed_object_type) const override {
        return nullptr;
    }
    const attribute_type* parent_agent_attribute(managed_object_type) const override {
        return nullptr;
    }
    bool is_operation_parameter(const attribute_type&) const override { return false; }
    bool is_special_attribute(const attribute_type&) const override { return false; }
    bool is_scrubbed_attribute(const attribute_type&) const override { return false; }
};

class sample_provider : public table_provider {
public:
    sample_provider();
    std::shared_ptr<attribute_bitset> critical_attributes() const override;
    const attribute_type* uuid_attribute(managed_object_type type) const override;
    bool is_special_attribute(const attribute_type& a) const override { return a.id == 402; }
};

// The record of type 2, written the way the generator writes data classes.
class sample_bucket : public mobj_bucket {
public:
    managed_object_type get_type() const override { return 2; }
    bool has_attribute(std::uint16_t id) const override;
    void clear_attribute(std::uint16_t id) override;
    std::shared_ptr<attribute_bitset> present_attributes() const override;
    const_string_ptr get_string(std::uint16_t id) const override;
    void set_string(std::uint16_t id, const_string_ptr value) override;
    std::uint32_t get_u32(std::uint16_t id) const override;
    void set_u32(std::uint16_t id, std::uint32_t value) override;
    std::uint64_t get_u64(std::uint16_t id) const override;
    void set_u64(std::uint16_t id, std::uint64_t value) override;
    float get_float(std::uint16_t id) const override;
    void set_float(std::uint16_t id, float value) override;

    bool equals(const sample_bucket& other) const;
    void diff(const sample_bucket& other, attribute_bitset& changed,
              attribute_bitset& removed) const;
    void merge_missing(std::shared_ptr<const sample_bucket> other);

    void set_text(std::string v) {
        text_ = std::make_shared<const std::string>(std::move(v));
        has_.set(1);
    }
    void set_number(std::uint32_t v) {
        number_ = v;
        has_.set(2);
    }
    void set_real(float v) {
        real_ = v;
        has_.set(3);
    }
    void set_state(std::uint64_t v) {
        state_ = v;
        has_.set(4);
    }
    void set_counter(std::uint64_t v) {
        counter_ = v;
        has_.set(5);
    }

private:
    const_string_ptr text_;
    std::uint32_t number_ = 0;
    float real_ = 0.0f;
    std::uint64_t state_ = 0;
    std::uint64_t counter_ = 0;
    attribute_bitset has_;  // presence, numbered from 1 in list order
};

}  // namespace qvo::test

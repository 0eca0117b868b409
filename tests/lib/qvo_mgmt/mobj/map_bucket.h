// A record of any type for tests: values by id in maps, with presence. Stands
// in for the generated data classes of types the tests do not otherwise need
// (commands, operation requests).
#pragma once

#include <map>

#include "lib/qvo_mgmt/mobj/mobj_bucket.h"

namespace qvo::test {

class map_bucket : public mobj_bucket {
public:
    explicit map_bucket(managed_object_type type) : type_(type) {}
    managed_object_type get_type() const override { return type_; }
    bool has_attribute(std::uint16_t id) const override { return present_.test(id); }
    void clear_attribute(std::uint16_t id) override { present_.reset(id); }
    std::shared_ptr<attribute_bitset> present_attributes() const override {
        return std::make_shared<attribute_bitset>(present_);
    }
    const_string_ptr get_string(std::uint16_t id) const override { return get(strings_, id); }
    void set_string(std::uint16_t id, const_string_ptr v) override {
        put(strings_, id, std::move(v));
    }
    std::uint8_t get_u8(std::uint16_t id) const override { return get(u8_, id); }
    void set_u8(std::uint16_t id, std::uint8_t v) override { put(u8_, id, v); }
    std::uint16_t get_u16(std::uint16_t id) const override { return get(u16_, id); }
    void set_u16(std::uint16_t id, std::uint16_t v) override { put(u16_, id, v); }
    std::uint32_t get_u32(std::uint16_t id) const override { return get(u32_, id); }
    void set_u32(std::uint16_t id, std::uint32_t v) override { put(u32_, id, v); }
    std::uint64_t get_u64(std::uint16_t id) const override { return get(u64_, id); }
    void set_u64(std::uint16_t id, std::uint64_t v) override { put(u64_, id, v); }
    std::int64_t get_i64(std::uint16_t id) const override { return get(i64_, id); }
    void set_i64(std::uint16_t id, std::int64_t v) override { put(i64_, id, v); }
    float get_float(std::uint16_t id) const override { return get(f_, id); }
    void set_float(std::uint16_t id, float v) override { put(f_, id, v); }

    void set_text(std::uint16_t id, const std::string& v) {
        set_string(id, std::make_shared<const std::string>(v));
    }
    std::string text(std::uint16_t id) const {
        auto v = get_string(id);
        return v ? *v : std::string();
    }

private:
    template <typename M>
    typename M::mapped_type get(const M& m, std::uint16_t id) const {
        auto it = m.find(id);
        return it == m.end() ? typename M::mapped_type{} : it->second;
    }
    template <typename M, typename V>
    void put(M& m, std::uint16_t id, V v) {
        m[id] = std::move(v);
        present_.set(id);
    }

    managed_object_type type_;
    attribute_bitset present_;
    std::map<std::uint16_t, const_string_ptr> strings_;
    std::map<std::uint16_t, std::uint8_t> u8_;
    std::map<std::uint16_t, std::uint16_t> u16_;
    std::map<std::uint16_t, std::uint32_t> u32_;
    std::map<std::uint16_t, std::uint64_t> u64_;
    std::map<std::uint16_t, std::int64_t> i64_;
    std::map<std::uint16_t, float> f_;
};

}  // namespace qvo::test

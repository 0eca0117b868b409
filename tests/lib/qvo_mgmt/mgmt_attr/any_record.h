// A data class that holds any attribute by id, for the codec's tests and its
// fuzz target: enough to see which accessor family the codec uses.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "lib/qvo_mgmt/mobj/mobj_bucket.h"

namespace qvo {

class any_record : public mobj_bucket {
public:
    using value = std::variant<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t,
                               std::int64_t, std::string, float>;
    std::map<std::uint16_t, value> values;

    managed_object_type get_type() const override { return 1; }
    bool has_attribute(std::uint16_t id) const override { return values.count(id) != 0; }
    void clear_attribute(std::uint16_t id) override { values.erase(id); }
    std::shared_ptr<attribute_bitset> present_attributes() const override {
        auto set = std::make_shared<attribute_bitset>();
        for (const auto& [id, v] : values) set->set(id);
        return set;
    }
    const_string_ptr get_string(std::uint16_t id) const override {
        return std::make_shared<const std::string>(get<std::string>(id));
    }
    void set_string(std::uint16_t id, const_string_ptr v) override { values[id] = *v; }
    std::uint8_t get_u8(std::uint16_t id) const override { return get<std::uint8_t>(id); }
    void set_u8(std::uint16_t id, std::uint8_t v) override { values[id] = v; }
    std::uint16_t get_u16(std::uint16_t id) const override { return get<std::uint16_t>(id); }
    void set_u16(std::uint16_t id, std::uint16_t v) override { values[id] = v; }
    std::uint32_t get_u32(std::uint16_t id) const override { return get<std::uint32_t>(id); }
    void set_u32(std::uint16_t id, std::uint32_t v) override { values[id] = v; }
    std::uint64_t get_u64(std::uint16_t id) const override { return get<std::uint64_t>(id); }
    void set_u64(std::uint16_t id, std::uint64_t v) override { values[id] = v; }
    std::int64_t get_i64(std::uint16_t id) const override { return get<std::int64_t>(id); }
    void set_i64(std::uint16_t id, std::int64_t v) override { values[id] = v; }
    float get_float(std::uint16_t id) const override { return get<float>(id); }
    void set_float(std::uint16_t id, float v) override { values[id] = v; }

private:
    template <typename T>
    T get(std::uint16_t id) const {
        auto it = values.find(id);
        return it != values.end() && std::holds_alternative<T>(it->second) ? std::get<T>(it->second)
                                                                           : T{};
    }
};

}  // namespace qvo

#include "sample_table.h"

namespace qvo::test {

const attribute_type attr_host_uuid =
    make_attr(23, "host:uuid", 1, attribute_kind_text, attribute_storage_string, "");
const attribute_type attr_host_name =
    make_attr(24, "host:hostname", 1, attribute_kind_text, attribute_storage_string, "name");
const attribute_type attr_text =
    make_attr(401, "sample:text", 2, attribute_kind_text, attribute_storage_string, "");
const attribute_type attr_number =
    make_attr(402, "sample:number", 2, attribute_kind_integer, attribute_storage_u32, "");
const attribute_type attr_real =
    make_attr(403, "sample:real", 2, attribute_kind_real, attribute_storage_float, "");
const attribute_type attr_state =
    make_attr(404, "sample:state", 2, attribute_kind_enumeration, attribute_storage_enum, "");
const attribute_type attr_counter =
    make_attr(2109, "sample:uuid", 2, attribute_kind_int64, attribute_storage_u64, "");

const attribute_type* const sample_table[] = {&attr_host_uuid, &attr_host_name, &attr_text,
                                              &attr_number,    &attr_real,      &attr_state,
                                              &attr_counter,   nullptr};

sample_provider::sample_provider() : table_provider(sample_table) {
    attr_state.enum_names = std::make_shared<attribute_value_names>(
        attribute_value_names{{0, "Offline"}, {1, "Online"}, {4, "Degraded"}, {8, "Failed"}});
}

std::shared_ptr<attribute_bitset> sample_provider::critical_attributes() const {
    auto set = std::make_shared<attribute_bitset>();
    set->set(404);
    return set;
}

const attribute_type* sample_provider::uuid_attribute(managed_object_type type) const {
    return type == 1 ? &attr_host_uuid : nullptr;
}

namespace {
int slot_of(std::uint16_t id) {
    switch (id) {
        case 401: return 1;
        case 402: return 2;
        case 403: return 3;
        case 404: return 4;
        case 2109: return 5;
        default: return 0;
    }
}
}  // namespace

bool sample_bucket::has_attribute(std::uint16_t id) const {
    const int s = slot_of(id);
    return s && has_.test(static_cast<std::size_t>(s));
}

void sample_bucket::clear_attribute(std::uint16_t id) {
    if (const int s = slot_of(id)) has_.reset(static_cast<std::size_t>(s));
}

std::shared_ptr<attribute_bitset> sample_bucket::present_attributes() const {
    auto removed = std::make_shared<attribute_bitset>();
    attribute_bitset scratch;
    diff(sample_bucket{}, scratch, *removed);
    return removed;
}

const_string_ptr sample_bucket::get_string(std::uint16_t id) const {
    return id == 401 ? text_ : nullptr;
}
void sample_bucket::set_string(std::uint16_t id, const_string_ptr v) {
    if (id == 401) {
        text_ = std::move(v);
        has_.set(1);
    }
}
std::uint32_t sample_bucket::get_u32(std::uint16_t id) const {
    return id == 402 ? number_ : 0;
}
void sample_bucket::set_u32(std::uint16_t id, std::uint32_t v) {
    if (id == 402) set_number(v);
}
std::uint64_t sample_bucket::get_u64(std::uint16_t id) const {
    return id == 404 ? state_ : id == 2109 ? counter_ : 0;
}
void sample_bucket::set_u64(std::uint16_t id, std::uint64_t v) {
    if (id == 404) set_state(v);
    if (id == 2109) set_counter(v);
}
float sample_bucket::get_float(std::uint16_t id) const {
    return id == 403 ? real_ : 0.0f;
}
void sample_bucket::set_float(std::uint16_t id, float v) {
    if (id == 403) set_real(v);
}

bool sample_bucket::equals(const sample_bucket& o) const {
    for (std::size_t s = 1; s <= 5; ++s) {
        if (!has_.test(s) || !o.has_.test(s)) return false;
    }
    return *text_ == *o.text_ && number_ == o.number_ && real_ == o.real_ && state_ == o.state_ &&
           counter_ == o.counter_;
}

void sample_bucket::diff(const sample_bucket& o, attribute_bitset& changed,
                         attribute_bitset& removed) const {
    auto both = [&](std::size_t s) { return has_.test(s) && o.has_.test(s); };
    mark_attribute_difference(has_.test(1), o.has_.test(1), both(1) && *text_ == *o.text_, changed,
                              removed, 401);
    mark_attribute_difference(has_.test(2), o.has_.test(2), number_ == o.number_, changed, removed,
                              402);
    mark_attribute_difference(has_.test(3), o.has_.test(3), real_ == o.real_, changed, removed,
                              403);
    mark_attribute_difference(has_.test(4), o.has_.test(4), state_ == o.state_, changed, removed,
                              404);
    mark_attribute_difference(has_.test(5), o.has_.test(5), counter_ == o.counter_, changed,
                              removed, 2109);
}

void sample_bucket::merge_missing(std::shared_ptr<const sample_bucket> o) {
    if (!has_.test(1) && o->has_.test(1)) {
        text_ = o->text_;
        has_.set(1);
    }
    if (!has_.test(2) && o->has_.test(2)) set_number(o->number_);
    if (!has_.test(3) && o->has_.test(3)) set_real(o->real_);
    if (!has_.test(4) && o->has_.test(4)) set_state(o->state_);
    if (!has_.test(5) && o->has_.test(5)) set_counter(o->counter_);
}

}  // namespace qvo::test

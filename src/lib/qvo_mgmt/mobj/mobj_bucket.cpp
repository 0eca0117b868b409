#include "lib/qvo_mgmt/mobj/mobj_bucket.h"

#include "lib/qvo_mgmt/mobj/attribute_type.h"

namespace qvo {

const_string_ptr mobj_bucket::get_string(std::uint16_t) const {
    return nullptr;
}
void mobj_bucket::set_string(std::uint16_t, const_string_ptr) {}
std::uint8_t mobj_bucket::get_u8(std::uint16_t) const {
    return 0;
}
void mobj_bucket::set_u8(std::uint16_t, std::uint8_t) {}
std::uint16_t mobj_bucket::get_u16(std::uint16_t) const {
    return 0;
}
void mobj_bucket::set_u16(std::uint16_t, std::uint16_t) {}
std::uint32_t mobj_bucket::get_u32(std::uint16_t) const {
    return 0;
}
void mobj_bucket::set_u32(std::uint16_t, std::uint32_t) {}
std::int32_t mobj_bucket::get_i32(std::uint16_t) const {
    return 0;
}
void mobj_bucket::set_i32(std::uint16_t, std::int32_t) {}
std::uint64_t mobj_bucket::get_u64(std::uint16_t) const {
    return 0;
}
void mobj_bucket::set_u64(std::uint16_t, std::uint64_t) {}
std::int64_t mobj_bucket::get_i64(std::uint16_t) const {
    return 0;
}
void mobj_bucket::set_i64(std::uint16_t, std::int64_t) {}
float mobj_bucket::get_float(std::uint16_t) const {
    return 0.0f;
}
void mobj_bucket::set_float(std::uint16_t, float) {}

void mark_attribute_difference(bool this_has, bool other_has, bool values_equal,
                               attribute_bitset& changed, attribute_bitset& removed,
                               std::uint16_t id) {
    if (this_has && !other_has) {
        removed.set(id);
    } else if (!this_has && !other_has) {
        // absent from both: nothing to report
    } else if (this_has && other_has && values_equal) {
        // unchanged
    } else {
        changed.set(id);
    }
}

bool copy_attribute_value(const mobj_bucket& source, std::uint16_t from, mobj_bucket& target,
                          std::uint16_t to, std::int32_t storage) {
    switch (storage) {
        case attribute_storage_bool: target.set_u8(to, source.get_u8(from)); return true;
        case attribute_storage_u16: target.set_u16(to, source.get_u16(from)); return true;
        case attribute_storage_u32: target.set_u32(to, source.get_u32(from)); return true;
        case attribute_storage_u64:
        case attribute_storage_enum: target.set_u64(to, source.get_u64(from)); return true;
        case attribute_storage_i64: target.set_i64(to, source.get_i64(from)); return true;
        case attribute_storage_string: target.set_string(to, source.get_string(from)); return true;
        case attribute_storage_float: target.set_float(to, source.get_float(from)); return true;
        default: return false;
    }
}

}  // namespace qvo

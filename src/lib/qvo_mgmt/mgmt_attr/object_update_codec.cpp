#include "lib/qvo_mgmt/mgmt_attr/object_update_codec.h"

#include <memory>
#include <string>

namespace qvo {

std::uint16_t attribute_id_of(const AttributeUpdatePb& element) {
    return static_cast<std::uint16_t>(element.attr_id() & 0xffff);
}

bool write_attribute_value(const mobj_bucket& record, const attribute_type& attr,
                           MobjUpdateTypePb update_type, AttributeUpdatePb& out) {
    out.set_attr_id(attr.id);  // zero-extended
    out.set_update_type(update_type);
    switch (attr.value_type) {
    case attribute_storage_bool:
        out.set_int32_val(record.get_u8(attr.id) != 0 ? 1 : 0);
        return true;
    case attribute_storage_u16:
        out.set_int32_val(record.get_u16(attr.id));
        return true;
    case attribute_storage_u32:
        out.set_int32_val(static_cast<std::int32_t>(record.get_u32(attr.id)));
        return true;
    case attribute_storage_u64:
    case attribute_storage_enum:
        out.set_int64_val(static_cast<std::int64_t>(record.get_u64(attr.id)));
        return true;
    case attribute_storage_i64:
        out.set_int64_val(record.get_i64(attr.id));
        return true;
    case attribute_storage_string: {
        const auto text = record.get_string(attr.id);
        out.set_string_val(text ? *text : std::string());
        return true;
    }
    case attribute_storage_float:
        out.set_double_val(static_cast<double>(record.get_float(attr.id)));
        return true;
    default:
        return false;  // progress values never leave the process that computes them
    }
}

void write_attribute_removal(const attribute_type& attr, AttributeUpdatePb& out) {
    out.Clear();
    out.set_attr_id(attr.id);
    out.set_update_type(UT_REMOVE);
}

bool apply_attribute_update(const AttributeUpdatePb& element, const attribute_type& attr,
                            mobj_bucket& record) {
    if (!element.has_attr_id() || attribute_id_of(element) != attr.id) return false;
    if (attr.value_type == attribute_storage_progress) return false;
    switch (element.update_type()) {
    case UT_IGNORE:
        return true;
    case UT_REMOVE:
        record.clear_attribute(attr.id);
        return true;
    case UT_ADD:
    case UT_UPDATE:
        break;
    }
    const std::uint16_t id = attr.id;
    switch (attr.value_type) {
    case attribute_storage_bool:
        if (!element.has_int32_val()) return false;
        record.set_u8(id, static_cast<std::uint8_t>(element.int32_val() & 0xff));
        return true;
    case attribute_storage_u16:
        if (!element.has_int32_val()) return false;
        record.set_u16(id, static_cast<std::uint16_t>(element.int32_val() & 0xffff));
        return true;
    case attribute_storage_u32:
        if (!element.has_int32_val()) return false;
        record.set_u32(id, static_cast<std::uint32_t>(element.int32_val()));
        return true;
    case attribute_storage_u64:
    case attribute_storage_enum:
        if (!element.has_int64_val()) return false;
        record.set_u64(id, static_cast<std::uint64_t>(element.int64_val()));
        return true;
    case attribute_storage_i64:
        if (!element.has_int64_val()) return false;
        record.set_i64(id, element.int64_val());
        return true;
    case attribute_storage_string:
        if (!element.has_string_val()) return false;
        record.set_string(id, std::make_shared<const std::string>(element.string_val()));
        return true;
    case attribute_storage_float:
        if (!element.has_double_val()) return false;
        record.set_float(id, static_cast<float>(element.double_val()));
        return true;
    default:
        return false;
    }
}

wire_value_field first_present_value_field(const AttributeUpdatePb& element) {
    if (element.has_int32_val()) return wire_value_field::int32;
    if (element.has_int64_val()) return wire_value_field::int64;
    if (element.has_double_val()) return wire_value_field::real;
    if (element.has_string_val()) return wire_value_field::text;
    return wire_value_field::none;
}

bool is_command_order(const ObjectUpdatePb& update) {
    return update.has_uuid() && update.has_type() && update.has_update_type() &&
           update.type() == MO_TYPE_COMMAND && update.update_type() == UT_ADD;
}

bool payload_includes_full_update(const AgentPayload& payload, bool full_push) {
    if (full_push) return true;
    for (const auto& update : payload.mobj_update())
        if (update.type() == MO_TYPE_HOST && update.full_update()) return true;
    return false;
}

std::vector<std::size_t> server_apply_order(const AgentPayload& payload) {
    const auto& updates = payload.mobj_update();
    std::vector<std::size_t> order;
    order.reserve(static_cast<std::size_t>(updates.size()));
    auto pass = [&](auto wanted) {
        for (int i = 0; i < updates.size(); ++i)
            if (wanted(updates.Get(i))) order.push_back(static_cast<std::size_t>(i));
    };
    pass([](const ObjectUpdatePb& u) {
        return u.type() != MO_TYPE_COMMAND && u.update_type() != UT_REMOVE;
    });
    pass([](const ObjectUpdatePb& u) {
        return u.type() == MO_TYPE_COMMAND && u.update_type() != UT_REMOVE;
    });
    pass([](const ObjectUpdatePb& u) { return u.update_type() == UT_REMOVE; });
    return order;
}

}  // namespace qvo

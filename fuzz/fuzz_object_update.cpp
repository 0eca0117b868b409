// Object updates as a server applies a payload and an agent applies orders:
// the apply order, full-update checks, command checks, and each attribute
// element applied to a record under every storage kind.
#include <string>

#include "lib/qvo_mgmt/mgmt_attr/any_record.h"
#include "lib/qvo_mgmt/mgmt_attr/object_update_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qvo::AgentPayload payload;
    if (!payload.ParsePartialFromString(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    (void)qvo::server_apply_order(payload);
    (void)qvo::payload_includes_full_update(payload, false);
    qvo::any_record record;
    for (const auto& update : payload.mobj_update()) {
        (void)qvo::is_command_order(update);
        for (const auto& element : update.attr_update()) {
            (void)qvo::first_present_value_field(element);
            qvo::attribute_type attr;
            attr.id = qvo::attribute_id_of(element);
            attr.name = "nmx:fuzz";
            attr.value_type = static_cast<std::int32_t>(element.attr_id() >> 16) % 11;
            if (qvo::apply_attribute_update(element, attr, record)) {
                qvo::AttributeUpdatePb out;
                (void)qvo::write_attribute_value(record, attr, UT_UPDATE, out);
            }
        }
    }
    return 0;
}

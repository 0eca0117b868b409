// Attribute values in object updates by storage kind, in both directions, and
// the choices agents and servers make over the updates of orders and payloads.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "any_record.h"
#include "lib/qvo_mgmt/mgmt_attr/mgmt_attributes_gen.h"
#include "lib/qvo_mgmt/mgmt_attr/object_update_codec.h"

namespace qvo {
namespace {

// Storage kinds the management table does not use, from other products.
attribute_type other_product(std::uint16_t id, std::int32_t storage) {
    attribute_type a;
    a.id = id;
    a.name = "nmx:sample";
    a.value_type = storage;
    return a;
}
const attribute_type u16_attr = other_product(900, attribute_storage_u16);
const attribute_type float_attr = other_product(901, attribute_storage_float);

TEST(ObjectUpdateCodec, PutsEachStorageKindIntoItsFieldAndBack) {
    const struct {
        const char* what;
        const attribute_type* attr;
        any_record::value value;
        const char* wire;  // DebugString of the element
    } cases[] = {
        {"bool", &mgmt_attr::host_veltra_trim_running, std::uint8_t{1},
         "attr_id: 34\nupdate_type: UT_UPDATE\nint32_val: 1\n"},
        {"16-bit", &u16_attr, std::uint16_t{65535},
         "attr_id: 900\nupdate_type: UT_UPDATE\nint32_val: 65535\n"},
        {"32-bit above 2^31 reads negative", &mgmt_attr::agent_push_info_port,
         std::uint32_t{4294967295u}, "attr_id: 283\nupdate_type: UT_UPDATE\nint32_val: -1\n"},
        {"64-bit unsigned", &mgmt_attr::bug_report_result_code, ~std::uint64_t{0},
         "attr_id: 1059\nupdate_type: UT_UPDATE\nint64_val: -1\n"},
        {"64-bit signed", &mgmt_attr::agent_push_info_next_scheduled_push_time, std::int64_t{-2},
         "attr_id: 287\nupdate_type: UT_UPDATE\nint64_val: -2\n"},
        {"string", &mgmt_attr::host_hostname, std::string("host-1"),
         "attr_id: 26\nupdate_type: UT_UPDATE\nstring_val: \"host-1\"\n"},
        {"float widened", &float_attr, 0.5f,
         "attr_id: 901\nupdate_type: UT_UPDATE\ndouble_val: 0.5\n"},
        {"enumeration", &mgmt_attr::command_status, std::uint64_t{3},
         "attr_id: 5\nupdate_type: UT_UPDATE\nint64_val: 3\n"},
        {"id above 2047 stays positive", &mgmt_attr::bug_report_copy_to_transfer_dir,
         std::uint8_t{0}, "attr_id: 2109\nupdate_type: UT_UPDATE\nint32_val: 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        any_record source;
        source.values[c.attr->id] = c.value;
        AttributeUpdatePb element;
        ASSERT_TRUE(write_attribute_value(source, *c.attr, UT_UPDATE, element));
        EXPECT_EQ(element.DebugString(), c.wire);

        any_record target;
        ASSERT_TRUE(apply_attribute_update(element, *c.attr, target));
        EXPECT_EQ(target.values, source.values);
    }
}

TEST(ObjectUpdateCodec, ProgressNeverTravels) {
    any_record record;
    record.values[422] = std::uint64_t{50};
    AttributeUpdatePb element;
    EXPECT_FALSE(write_attribute_value(record, mgmt_attr::host_current_command_progress, UT_UPDATE,
                                       element));
    EXPECT_EQ(element.DebugString(), "attr_id: 422\nupdate_type: UT_UPDATE\n");
    element.set_int64_val(90);
    EXPECT_FALSE(apply_attribute_update(element, mgmt_attr::host_current_command_progress, record));
    EXPECT_EQ(std::get<std::uint64_t>(record.values[422]), 50u);
}

TEST(ObjectUpdateCodec, AppliesWhatAnAgentReceives) {
    auto element = [](std::int64_t id, MobjUpdateTypePb type) {
        AttributeUpdatePb e;
        e.set_attr_id(id);
        e.set_update_type(type);
        return e;
    };
    any_record record;
    record.values[26] = std::string("old");

    AttributeUpdatePb remove = element(26, UT_REMOVE);
    EXPECT_TRUE(apply_attribute_update(remove, mgmt_attr::host_hostname, record));
    EXPECT_FALSE(record.has_attribute(26));

    record.values[26] = std::string("old");
    AttributeUpdatePb ignore = element(26, UT_IGNORE);
    ignore.set_string_val("new");
    EXPECT_TRUE(apply_attribute_update(ignore, mgmt_attr::host_hostname, record));
    EXPECT_EQ(std::get<std::string>(record.values[26]), "old");

    AttributeUpdatePb wrong_field = element(26, UT_ADD);
    wrong_field.set_int32_val(7);
    EXPECT_FALSE(apply_attribute_update(wrong_field, mgmt_attr::host_hostname, record));
    EXPECT_EQ(std::get<std::string>(record.values[26]), "old") << "no value, no change";

    AttributeUpdatePb other_id = element(27, UT_ADD);
    other_id.set_string_val("x");
    EXPECT_FALSE(apply_attribute_update(other_id, mgmt_attr::host_hostname, record));

    // Receivers take the low bits of what they get.
    AttributeUpdatePb wide_id = element(0x10000 + 26, UT_ADD);
    wide_id.set_string_val("low bits");
    EXPECT_EQ(attribute_id_of(wide_id), 26);
    EXPECT_TRUE(apply_attribute_update(wide_id, mgmt_attr::host_hostname, record));

    AttributeUpdatePb wide_bool = element(34, UT_ADD);
    wide_bool.set_int32_val(0x101);
    ASSERT_TRUE(apply_attribute_update(wide_bool, mgmt_attr::host_veltra_trim_running, record));
    EXPECT_EQ(std::get<std::uint8_t>(record.values[34]), 1);
    AttributeUpdatePb wide_u16 = element(900, UT_ADD);
    wide_u16.set_int32_val(0x12345);
    ASSERT_TRUE(apply_attribute_update(wide_u16, u16_attr, record));
    EXPECT_EQ(std::get<std::uint16_t>(record.values[900]), 0x2345);

    AttributeUpdatePb narrow = element(901, UT_ADD);
    narrow.set_double_val(0.1);
    ASSERT_TRUE(apply_attribute_update(narrow, float_attr, record));
    EXPECT_EQ(std::get<float>(record.values[901]), 0.1f);

    AttributeUpdatePb removal;
    write_attribute_removal(mgmt_attr::host_hostname, removal);
    EXPECT_EQ(removal.DebugString(), "attr_id: 26\nupdate_type: UT_REMOVE\n");
}

TEST(ObjectUpdateCodec, ServerTakesTheFirstPresentValueField) {
    AttributeUpdatePb e;
    e.set_attr_id(1);
    EXPECT_EQ(first_present_value_field(e), wire_value_field::none);
    e.set_string_val("s");
    EXPECT_EQ(first_present_value_field(e), wire_value_field::text);
    e.set_double_val(1);
    EXPECT_EQ(first_present_value_field(e), wire_value_field::real);
    e.set_int64_val(1);
    EXPECT_EQ(first_present_value_field(e), wire_value_field::int64);
    e.set_int32_val(0);
    EXPECT_EQ(first_present_value_field(e), wire_value_field::int32)
        << "int32_val wins even when it is 0 and a string is also present";
}

TEST(ObjectUpdateCodec, AgentTakesOnlyAddedCommandsFromOrders) {
    auto update = [](bool uuid, std::optional<MobjTypePb> type,
                     std::optional<MobjUpdateTypePb> kind) {
        ObjectUpdatePb u;
        u.set_full_update(true);
        if (uuid) u.set_uuid("c1");
        if (type) u.set_type(*type);
        if (kind) u.set_update_type(*kind);
        return u;
    };
    EXPECT_TRUE(is_command_order(update(true, MO_TYPE_COMMAND, UT_ADD)));
    EXPECT_FALSE(is_command_order(update(true, MO_TYPE_COMMAND, UT_UPDATE)));
    EXPECT_FALSE(is_command_order(update(true, MO_TYPE_COMMAND, std::nullopt)))
        << "an absent update type is not taken as its default";
    EXPECT_FALSE(is_command_order(update(false, MO_TYPE_COMMAND, UT_ADD)));
    EXPECT_FALSE(is_command_order(update(true, std::nullopt, UT_ADD)));
    EXPECT_FALSE(is_command_order(update(true, MO_TYPE_HOST, UT_ADD)));
}

TEST(ObjectUpdateCodec, ServerOrderAndFullPayloads) {
    AgentPayload p;
    p.set_timestamp(1);
    auto add = [&](MobjTypePb type, MobjUpdateTypePb kind, bool full) {
        auto* u = p.add_mobj_update();
        u->set_type(type);
        u->set_update_type(kind);
        u->set_full_update(full);
    };
    add(MO_TYPE_DISK, UT_REMOVE, false);     // 0
    add(MO_TYPE_COMMAND, UT_UPDATE, false);  // 1
    add(MO_TYPE_NMX, UT_UPDATE, false);      // 2
    add(MO_TYPE_COMMAND, UT_REMOVE, false);  // 3
    add(MO_TYPE_HOST, UT_UPDATE, false);     // 4
    EXPECT_EQ(server_apply_order(p), (std::vector<std::size_t>{2, 4, 1, 0, 3}));
    EXPECT_FALSE(payload_includes_full_update(p, false));
    EXPECT_TRUE(payload_includes_full_update(p, true));
    p.mutable_mobj_update(2)->set_full_update(true);
    EXPECT_FALSE(payload_includes_full_update(p, false)) << "only a new host makes it full";
    p.mutable_mobj_update(4)->set_full_update(true);
    EXPECT_TRUE(payload_includes_full_update(p, false));
}

}  // namespace
}  // namespace qvo

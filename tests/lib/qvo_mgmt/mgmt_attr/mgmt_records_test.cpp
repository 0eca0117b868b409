#include "lib/qvo_mgmt/mgmt_attr/mgmt_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qvo {
namespace {

const_string_ptr text(const char* s) {
    return std::make_shared<const std::string>(s);
}

TEST(MgmtBucketFactory, MakesANewEmptyWritableRecordPerManagementType) {
    struct row {
        std::int32_t type;
        bool made;
    };
    for (const row& r : {row{1, true}, row{5, true}, row{16, true}, row{12, false}, row{0, false},
                         row{2, false}, row{999, false}}) {
        SCOPED_TRACE(r.type);
        auto first = mgmt_bucket_factory(r.type);
        ASSERT_EQ(first != nullptr, r.made);
        if (!r.made) continue;
        EXPECT_EQ(first->get_type(), r.type);
        EXPECT_EQ(first->present_attributes()->count(), 0u);
        EXPECT_NE(first, mgmt_bucket_factory(r.type)) << "each call makes a new record";
    }
    EXPECT_NE(std::dynamic_pointer_cast<host_priv>(mgmt_bucket_factory(1)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<command_priv>(mgmt_bucket_factory(5)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<bug_report_priv>(mgmt_bucket_factory(16)), nullptr);
}

TEST(MgmtRecords, IpAddressBelongsToTheWritableHostOnly) {
    host plain;
    host_priv writable;
    plain.set_string(27, text("10.0.0.1"));
    writable.set_string(27, text("10.0.0.1"));
    EXPECT_FALSE(plain.has_attribute(27));
    EXPECT_EQ(plain.get_string(27), nullptr);
    EXPECT_TRUE(writable.has_attribute(27));
    EXPECT_EQ(*writable.get_string(27), "10.0.0.1");
    // Attributes of other types are not held.
    writable.set_string(401, text("batch"));
    EXPECT_FALSE(writable.has_attribute(401));
}

// One attribute per storage kind, each through its own accessor pair; a
// wrong accessor neither sets nor reads it.
TEST(MgmtRecords, AccessorsFollowTheStorageKind) {
    host_priv h;
    h.set_string(26, text("box"));          // hostname, text
    h.set_u8(423, 1);                       // driver_loaded, bool
    h.set_u32(1807, 4000000000u);           // clock_difference, 32-bit
    h.set_u64(187, 1ull << 40);             // ram bytes, 64-bit
    h.set_u64(204, 0xFFFFFFFFFFFFFFFFull);  // online_status, enumeration: -1
    h.set_u32(26, 5);                       // wrong kind: ignored
    EXPECT_EQ(*h.get_string(26), "box");
    EXPECT_EQ(h.get_u8(423), 1);
    EXPECT_EQ(h.get_u32(1807), 4000000000u);
    EXPECT_EQ(h.get_u64(187), 1ull << 40);
    EXPECT_EQ(h.get_u64(204), 0xFFFFFFFFFFFFFFFFull) << "an enumeration widens with its sign";
    EXPECT_EQ(h.get_u32(187), 0u);
    EXPECT_EQ(h.get_string(423), nullptr);
    const auto present = h.present_attributes();
    for (std::uint16_t id : {26, 423, 1807, 187, 204}) EXPECT_TRUE(present->test(id)) << id;
    EXPECT_EQ(present->count(), 5u);

    // A present text always points to a text.
    command_priv c;
    c.set_string(237, nullptr);
    ASSERT_TRUE(c.has_attribute(237));
    ASSERT_NE(c.get_string(237), nullptr);
    EXPECT_EQ(*c.get_string(237), "");
}

TEST(MgmtRecords, NamedAccessorsReachTheirAttributeWithItsValueType) {
    host_priv h;
    h.set_hostname(text("box"));
    h.set_driver_loaded(true);
    h.set_clock_difference(4000000000u);
    h.set_online_status(-1);
    h.set_current_command_progress(-2);
    h.set_enabled_commands(1ull << 40);
    h.set_ip_address(text("10.0.0.1"));
    EXPECT_EQ(*h.get_string(26), "box");
    EXPECT_EQ(h.get_u8(423), 1);
    EXPECT_EQ(h.get_u32(1807), 4000000000u);
    EXPECT_EQ(h.get_online_status(), -1);
    EXPECT_EQ(h.get_u64(204), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(h.get_current_command_progress(), -2);
    EXPECT_EQ(h.get_enabled_commands(), 1ull << 40);
    EXPECT_EQ(*h.get_ip_address(), "10.0.0.1");
    h.clear_hostname();
    EXPECT_FALSE(h.has_hostname());
    EXPECT_EQ(*h.get_hostname(), "box") << "clearing keeps the value";
    EXPECT_EQ(h.present_attributes()->count(), 6u);

    // The attribute "type" is its own accessor; get_type stays the object type.
    command_priv c;
    c.set_type_attr(0x20);
    EXPECT_EQ(c.get_type_attr(), 0x20);
    EXPECT_EQ(c.get_type(), mobj_type_command);
    bug_report_priv b;
    b.set_out_filename(text("report.tar.bz2"));
    b.set_timestamp_start(1700000000u);
    EXPECT_TRUE(b.has_out_filename());
    EXPECT_EQ(b.get_timestamp_start(), 1700000000u);
}

TEST(MgmtRecords, ClearingDropsPresenceButKeepsTheValue) {
    bug_report_priv b;
    b.set_u32(410, 42);  // progress_percent
    b.clear_attribute(410);
    EXPECT_FALSE(b.has_attribute(410));
    EXPECT_FALSE(b.present_attributes()->test(410));
    EXPECT_EQ(b.get_u32(410), 42u);
}

TEST(MgmtRecords, EqualOnlyWhenEveryAttributeIsPresentAndEqual) {
    command_priv a, b;
    EXPECT_FALSE(a.equals(b)) << "attributes absent from both are not equal";
    for (command_priv* c : {&a, &b}) {
        for (const attribute_type* attr : c->attributes()) {
            if (attr->value_type == attribute_storage_string) {
                c->set_string(attr->id, text("same"));  // separate pointers, equal texts
            } else {
                c->set_u64(attr->id, 7);
                c->set_u32(attr->id, 7);
                c->set_u16(attr->id, 7);
                c->set_u8(attr->id, 1);
                c->set_i64(attr->id, 7);
                c->set_float(attr->id, 7.0f);
            }
        }
    }
    ASSERT_EQ(a.present_attributes()->count(), a.attributes().size());
    EXPECT_TRUE(a.equals(b));
    a.clear_attribute(237);
    b.clear_attribute(237);
    EXPECT_FALSE(a.equals(b));
}

TEST(MgmtRecords, DiffAndMergeMissing) {
    host_priv old_host;
    old_host.set_string(26, text("a"));
    old_host.set_u8(31, 1);
    old_host.set_u64(186, 100);
    host_priv new_host;
    new_host.set_string(26, text("a"));   // same text, other pointer
    new_host.set_u8(31, 0);               // changed
    new_host.set_string(25, text("os"));  // added; 186 removed

    EXPECT_FALSE(old_host.equals(new_host));

    attribute_bitset changed, removed;
    old_host.diff(new_host, changed, removed);
    EXPECT_TRUE(changed.test(31));
    EXPECT_TRUE(changed.test(25));
    EXPECT_FALSE(changed.test(26));
    EXPECT_TRUE(removed.test(186));
    EXPECT_EQ(changed.count(), 2u);
    EXPECT_EQ(removed.count(), 1u);

    new_host.merge_missing(old_host);
    EXPECT_EQ(new_host.get_u8(31), 0) << "present values are kept";
    EXPECT_TRUE(new_host.has_attribute(186));
    EXPECT_EQ(new_host.get_u64(186), 100u);
}

}  // namespace
}  // namespace qvo

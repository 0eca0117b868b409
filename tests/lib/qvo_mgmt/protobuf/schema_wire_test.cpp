// The wire encoding of the agent-server messages: golden byte vectors that the
// generated classes must write and that protoc, reading the same schema files,
// must decode to the expected fields; defaults; undeclared enumeration numbers;
// required fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/AgentAccessKey.pb.h"
#include "common/AgentPayload.pb.h"
#include "common/Debug.pb.h"
#include "common/ObjectUpdate.pb.h"
#include "common/OnDemandData.pb.h"
#include "agent_conduit/AgentOrders.pb.h"
#include "protoc_decode.h"

namespace qvo {
namespace {

using test::from_hex;
using test::protoc_decode;
using test::to_hex;
using message_ptr = std::unique_ptr<google::protobuf::Message>;

struct golden_case {
    const char* what;
    const char* schema_file;
    std::function<message_ptr()> build;
    const char* hex;
    const char* protoc_text;
};

template <typename M>
message_ptr make(const std::function<void(M&)>& fill) {
    auto m = std::make_unique<M>();
    fill(*m);
    return m;
}

const golden_case golden_cases[] = {
    {"32-bit unsigned 4294967295 travels as int32_val -1", "common/ObjectUpdate.proto",
     [] {
         return make<AttributeUpdatePb>([](auto& m) {
             m.set_attr_id(1807);
             m.set_update_type(UT_UPDATE);
             m.set_int32_val(static_cast<std::int32_t>(4294967295u));
         });
     },
     "08 8f 0e 10 01 18 ff ff ff ff ff ff ff ff ff 01",
     "attr_id: 1807\nupdate_type: UT_UPDATE\nint32_val: -1\n"},
    {"a float travels widened in double_val", "common/ObjectUpdate.proto",
     [] {
         return make<AttributeUpdatePb>([](auto& m) {
             m.set_attr_id(5);
             m.set_double_val(static_cast<double>(1.5f));
         });
     },
     "08 05 31 00 00 00 00 00 00 f8 3f", "attr_id: 5\ndouble_val: 1.5\n"},
    {"a removed attribute carries no value", "common/ObjectUpdate.proto",
     [] {
         return make<AttributeUpdatePb>([](auto& m) {
             m.set_attr_id(27);
             m.set_update_type(UT_REMOVE);
         });
     },
     "08 1b 10 02", "attr_id: 27\nupdate_type: UT_REMOVE\n"},
    {"a new host as a full update", "common/ObjectUpdate.proto",
     [] {
         return make<ObjectUpdatePb>([](auto& m) {
             m.set_uuid("ab");
             m.set_type(MO_TYPE_HOST);
             m.set_full_update(true);
             auto* a = m.add_attr_update();
             a->set_attr_id(26);
             a->set_string_val("h");
         });
     },
     "12 02 61 62 18 01 20 01 2a 05 08 1a 2a 01 68",
     "uuid: \"ab\"\ntype: MO_TYPE_HOST\nfull_update: true\nattr_update {\n  attr_id: 26\n"
     "  string_val: \"h\"\n}\n"},
    {"the orders envelope a server writes", "agent_conduit/AgentOrders.proto",
     [] {
         return make<AgentOrdersEnvelope>([](auto& m) {
             m.set_version(2);
             m.set_is_encrypted(false);
             m.set_orders("");
         });
     },
     "08 02 10 00 2a 00", "version: 2\nis_encrypted: false\norders: \"\"\n"},
    {"orders with priority types (field 17, repeated global enum)",
     "agent_conduit/AgentOrders.proto",
     [] {
         return make<AgentOrders>([](auto& m) {
             m.set_send_all_data(true);
             m.set_long_term_push_interval_sec(60);
             auto* p = m.add_short_term_update_priority_objects();
             p->set_requester_id("s");
             p->add_short_term_update_priority_object_types(MO_TYPE_NMX);
             p->add_short_term_update_priority_object_types(MO_TYPE_VSU);
         });
     },
     "08 01 40 3c 8a 01 07 0a 01 73 18 02 18 0d",
     "send_all_data: true\nlong_term_push_interval_sec: 60\n"
     "short_term_update_priority_objects {\n  requester_id: \"s\"\n"
     "  short_term_update_priority_object_types: MO_TYPE_NMX\n"
     "  short_term_update_priority_object_types: MO_TYPE_VSU\n}\n"},
    {"a lite key", "common/AgentAccessKey.proto",
     [] {
         return make<AgentAccessKeyLite>([](auto& m) {
             m.set_hostname("m");
             m.set_port(443);
             m.set_use_ssl(true);
         });
     },
     "0a 01 6d 10 bb 03 18 01", "hostname: \"m\"\nport: 443\nuse_ssl: true\n"},
    {"a full key: fields 20 and 65 take two-byte tags", "common/AgentAccessKey.proto",
     [] {
         return make<AgentAccessKey>([](auto& m) {
             m.set_hostname("m");
             m.set_port(80);
             m.set_auth_user("u");
             m.set_auth_pass("p");
             m.set_use_ssl(false);
             m.set_push_mode(PM_MSRV_AND_ZMS);
         });
     },
     "0a 01 6d 10 50 1a 01 75 22 01 70 a0 01 00 88 04 02",
     "hostname: \"m\"\nport: 80\nauth_user: \"u\"\nauth_pass: \"p\"\nuse_ssl: false\n"
     "push_mode: PM_MSRV_AND_ZMS\n"},
    {"a temperature below zero takes ten varint bytes", "common/OnDemandData.proto",
     [] {
         return make<OskadimTemperatureHistoryEntry>([](auto& m) {
             m.set_start_timestamp(1);
             m.set_end_timestamp(2);
             m.set_avg_temp_c(-5);
             m.set_max_temp_c(3);
         });
     },
     "08 01 10 02 18 fb ff ff ff ff ff ff ff ff 01 20 03",
     "start_timestamp: 1\nend_timestamp: 2\navg_temp_c: -5\nmax_temp_c: 3\n"},
    {"the largest unsigned 64-bit usage", "common/OnDemandData.proto",
     [] {
         return make<OskadimUsageHistoryEntry>([](auto& m) {
             m.set_timestamp(0);
             m.set_usage_bytes(~std::uint64_t{0});
         });
     },
     "08 00 10 ff ff ff ff ff ff ff ff ff 01",
     "timestamp: 0\nusage_bytes: 18446744073709551615\n"},
    {"an empty on-demand container is still written", "common/AgentPayload.proto",
     [] {
         return make<AgentPayload>([](auto& m) {
             m.set_timestamp(1);
             m.mutable_on_demand_data();
         });
     },
     "08 01 1a 00", "timestamp: 1\non_demand_data {\n}\n"},
    {"a request with only its card writes field 1 alone", "common/OnDemandData.proto",
     [] { return make<OnDemandDataRequest>([](auto& m) { m.set_oskadim_uuid("c"); }); },
     "0a 01 63", "oskadim_uuid: \"c\"\n"},
    {"the debug record of a run", "common/Debug.proto",
     [] {
         return make<QvoDebug>([](auto& m) {
             m.mutable_agent_dbg()->set_agent_run_id("r");
             m.mutable_agent_dbg()->set_start_ts(7);
         });
     },
     "12 05 0a 01 72 10 07", "agent_dbg {\n  agent_run_id: \"r\"\n  start_ts: 7\n}\n"},
    {"a payload envelope", "common/AgentPayload.proto",
     [] {
         return make<AgentPayloadEnvelope>([](auto& m) {
             m.set_version(3);
             m.set_agent_uuid("a");
             m.set_payload("x");
             m.set_includes_full_update(false);
             m.set_first_push(true);
             m.set_is_localhost(false);
         });
     },
     "08 03 12 01 61 42 01 78 48 00 68 01 70 00",
     "version: 3\nagent_uuid: \"a\"\npayload: \"x\"\nincludes_full_update: false\n"
     "first_push: true\nis_localhost: false\n"},
};

TEST(SchemaWire, GoldenVectorsAreWrittenReadAndDecodedByProtoc) {
    for (const auto& c : golden_cases) {
        SCOPED_TRACE(c.what);
        const message_ptr built = c.build();
        ASSERT_TRUE(built->IsInitialized());
        const std::string golden = from_hex(c.hex);
        EXPECT_EQ(to_hex(built->SerializeAsString()), c.hex);

        message_ptr parsed(built->New());
        ASSERT_TRUE(parsed->ParseFromString(golden));
        EXPECT_EQ(parsed->SerializeAsString(), golden);
        EXPECT_EQ(parsed->DebugString(), built->DebugString());

        EXPECT_EQ(protoc_decode(c.schema_file, built->GetDescriptor()->full_name(), golden),
                  c.protoc_text);
    }
}

TEST(SchemaWire, UndeclaredEnumNumbersStayUnsetAndAreWrittenBackAfterKnownFields) {
    // type (field 3) = n, then full_update (field 4) = false.
    for (int n : {7, 14, 15, 21, 22, 23, 33, 58, 69, 70, 78, 81, 1000}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(MobjTypePb_IsValid(n));
        ObjectUpdatePb u;
        std::string wire = from_hex("18");
        if (n > 127) {
            wire += static_cast<char>((n & 0x7f) | 0x80);
            wire += static_cast<char>(n >> 7);
        } else {
            wire += static_cast<char>(n);
        }
        wire += from_hex("20 00");
        ASSERT_TRUE(u.ParseFromString(wire));
        EXPECT_FALSE(u.has_type());
        EXPECT_EQ(u.type(), MO_TYPE_NONE);
        ASSERT_EQ(u.GetReflection()->GetUnknownFields(u).field_count(), 1);
        EXPECT_EQ(u.GetReflection()->GetUnknownFields(u).field(0).varint(),
                  static_cast<std::uint64_t>(n));
        const std::string again = u.SerializeAsString();
        EXPECT_EQ(again.substr(0, 2), from_hex("20 00"));
        EXPECT_EQ(again.substr(2), wire.substr(0, wire.size() - 2));
    }
    for (int n : {0, 1, 6, 8, 13, 16, 68, 71, 79, 80}) EXPECT_TRUE(MobjTypePb_IsValid(n)) << n;

    EXPECT_EQ(protoc_decode("common/ObjectUpdate.proto", "qvo.ObjectUpdatePb",
                            from_hex("18 07 20 00")),
              "full_update: false\n3: 7\n");

    OskadimUsageHistory h;  // availability 7 is beyond DataAvailabilityStatus
    ASSERT_TRUE(h.ParseFromString(from_hex("0a 01 63 10 07")));
    EXPECT_FALSE(h.has_availability());
    EXPECT_EQ(h.availability(), DAS_UNKNOWN);
    EXPECT_EQ(h.type(), ODDST_UNSET);
    EXPECT_EQ(to_hex(h.SerializeAsString()), "0a 01 63 10 07");
}

TEST(SchemaWire, FieldsWithoutValuesReadTheirDefaults) {
    AgentAccessKey full;
    EXPECT_EQ(full.push_mode(), PM_MSRV);  // not the enumeration's first value
    EXPECT_EQ(full.transmission_method(), TM_SSL);
    EXPECT_EQ(full.payload_format(), PF_PROTOBUF);
    EXPECT_EQ(full.default_push_interval_seconds(), 15);
    EXPECT_TRUE(full.require_trusted_cert());
    EXPECT_FALSE(full.validate_hostname());
    EXPECT_FALSE(full.has_push_mode());
    EXPECT_TRUE(AgentAccessKeyLite().require_trusted_cert());

    OnDemandDataRequest request;
    EXPECT_EQ(request.type(), ODDT_USAGE_HIST);
    EXPECT_EQ(request.subtype(), ODDST_UNSET);
    EXPECT_EQ(request.start_timestamp(), 0);
    const auto* d = OnDemandDataRequest::descriptor();
    EXPECT_FALSE(d->FindFieldByName("type")->has_default_value());
    for (const char* explicit_default : {"subtype", "start_timestamp", "end_timestamp"})
        EXPECT_TRUE(d->FindFieldByName(explicit_default)->has_default_value()) << explicit_default;

    EXPECT_FALSE(AgentOrders().send_all_data());
    EXPECT_TRUE(AgentOrders::descriptor()->FindFieldByName("send_all_data")->has_default_value());
    EXPECT_FALSE(AgentPayloadEnvelope::descriptor()->FindFieldByName("first_push")->has_default_value());
    EXPECT_EQ(ObjectUpdatePb().update_type(), UT_ADD);
    EXPECT_EQ(FilePayload().failed_reason(), TF_UNAVAILABLE);
}

struct required_case {
    const char* what;
    std::function<message_ptr()> make_empty;
    const char* hex;
};

const required_case missing_required_cases[] = {
    {"object update without full_update", [] { return message_ptr(new ObjectUpdatePb); },
     "12 01 61"},
    {"attribute update without attr_id inside an object update",
     [] { return message_ptr(new ObjectUpdatePb); }, "20 01 2a 02 10 01"},
    {"payload without timestamp", [] { return message_ptr(new AgentPayload); }, "12 02 20 00"},
    {"media event log without mel_xml inside a payload",
     [] { return message_ptr(new AgentPayload); }, "08 01 1a 05 22 03 0a 01 63"},
    {"wear entry without health_percent", [] { return message_ptr(new OnDemandData); },
     "0a 09 0a 01 63 1a 04 08 01 10 02"},
    {"orders envelope without orders", [] { return message_ptr(new AgentOrdersEnvelope); },
     "08 02"},
    {"priority entry without requester", [] { return message_ptr(new AgentOrders); },
     "8a 01 02 18 01"},
    {"herald run without its duration", [] { return message_ptr(new QvoDebug); },
     "12 0b 0a 01 72 10 07 1a 04 10 01 22 00"},
    {"request list holding a request without card", [] { return message_ptr(new OnDemandDataRequests); },
     "0a 02 10 01"},
};

TEST(SchemaWire, MessagesMissingARequiredFieldDoNotParse) {
    for (const auto& c : missing_required_cases) {
        SCOPED_TRACE(c.what);
        const message_ptr m = c.make_empty();
        const std::string bytes = from_hex(c.hex);
        EXPECT_TRUE(m->ParsePartialFromString(bytes)) << "the bytes themselves are well formed";
        EXPECT_FALSE(m->IsInitialized());
        EXPECT_FALSE(m->ParseFromString(bytes));
    }
    MediaEventLog mel;
    mel.set_oskadim_uuid("c");
    EXPECT_FALSE(mel.IsInitialized());
    mel.set_mel_xml("");
    EXPECT_TRUE(mel.IsInitialized());
    EXPECT_TRUE(QvoDebug().IsInitialized()) << "a root without branches is complete";
}

}  // namespace
}  // namespace qvo

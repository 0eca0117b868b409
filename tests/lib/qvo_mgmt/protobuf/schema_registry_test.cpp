// How the schema files register in a process: names, packages, imports and
// options of the eight files, the global enumerations, the alert severity
// carried by enumeration values, and the validity tests of the enumerations.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "common/AgentAccessKey.pb.h"
#include "common/AgentPayload.pb.h"
#include "common/Debug.pb.h"
#include "common/Enumerations.pb.h"
#include "agent_conduit/AgentOrders.pb.h"

namespace qvo {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileOptions;

struct file_case {
    const char* name;
    const char* package;
    std::vector<std::string> imports;
    bool sets_speed;
};

const file_case file_cases[] = {
    {"common/Debug.proto", "qvo", {}, true},
    {"common/AgentAccessKey.proto", "qvo", {}, true},
    {"agent_conduit/AgentOrders.proto", "qvo",
     {"common/ObjectUpdate.proto", "common/PayloadEnumerations.proto"}, true},
    {"common/AgentPayload.proto", "qvo",
     {"common/PayloadEnumerations.proto", "common/ObjectUpdate.proto",
      "common/OnDemandData.proto"},
     true},
    {"common/PayloadEnumerations.proto", "", {}, false},
    {"common/ObjectUpdate.proto", "qvo", {"common/PayloadEnumerations.proto"}, true},
    {"common/OnDemandData.proto", "qvo", {"common/Enumerations.proto"}, true},
    {"common/Enumerations.proto", "qvo", {"google/protobuf/descriptor.proto"}, true},
};

TEST(SchemaRegistry, EveryFileIsRegisteredUnderItsPathWithItsPackageImportsAndOptions) {
    // Touch one message so the linker keeps the library even where nothing
    // else of it is used; registration itself happens before main.
    (void)QvoDebug::default_instance();
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    for (const auto& c : file_cases) {
        SCOPED_TRACE(c.name);
        const auto* file = pool->FindFileByName(c.name);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->package(), c.package);
        EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
        std::vector<std::string> imports;
        for (int i = 0; i < file->dependency_count(); ++i)
            imports.push_back(file->dependency(i)->name());
        EXPECT_EQ(imports, c.imports);
        EXPECT_EQ(file->options().has_optimize_for(), c.sets_speed);
        if (c.sets_speed) {
            EXPECT_EQ(file->options().optimize_for(), FileOptions::SPEED);
        }
        EXPECT_EQ(file->service_count(), 0);
    }
    EXPECT_EQ(pool->FindFileByName("common/Enumerations.proto")->enum_type_count(), 44);
}

TEST(SchemaRegistry, PayloadEnumerationsLiveInTheGlobalScope) {
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    EXPECT_NE(pool->FindEnumTypeByName("MobjTypePb"), nullptr);
    EXPECT_EQ(pool->FindEnumTypeByName("qvo.MobjTypePb"), nullptr);
    EXPECT_EQ(ObjectUpdatePb::descriptor()->FindFieldByName("type")->enum_type()->full_name(),
              "MobjTypePb");
    EXPECT_EQ(FilePayload::descriptor()->FindFieldByName("failed_reason")->enum_type()->full_name(),
              "TransferFailureReason");
    // The package's RoleType and the global RoleTypePb carry the same names and numbers.
    const auto* role = RoleType_descriptor();
    const auto* role_pb = RoleTypePb_descriptor();
    ASSERT_EQ(role->value_count(), role_pb->value_count());
    for (int i = 0; i < role->value_count(); ++i) {
        EXPECT_EQ(role->value(i)->name(), role_pb->value(i)->name());
        EXPECT_EQ(role->value(i)->number(), role_pb->value(i)->number());
    }
}

TEST(SchemaRegistry, TheFirstDeclaredValueIsTheDefaultOfAnEnumeration) {
    const struct {
        const google::protobuf::EnumDescriptor* type;
        const char* first;
        int number;
    } cases[] = {
        {OskadimInternalState_descriptor(), "STATE_UNAVAILABLE", 110},
        {CommandStatus_descriptor(), "CS_QUEUED", 1},
        {BackstopStatus_descriptor(), "FBS_UNAVAILABLE", 1},
        {CommandType_descriptor(), "CT_ATTACH_OSKADIM", 1},
        {ManagedObjectTypePb_descriptor(), "MOBJ_TYPE_HOST", 1},
        {OnDemandDataType_descriptor(), "ODDT_USAGE_HIST", 1},
        {AgentFeature_descriptor(), "AF_FORCE_DETACH", 1},
        {PushMode_descriptor(), "PM_DIRECT_TO_CLOUD", 0},
        {MobjUpdateTypePb_descriptor(), "UT_ADD", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type->full_name());
        EXPECT_EQ(c.type->value(0)->name(), c.first);
        EXPECT_EQ(c.type->value(0)->number(), c.number);
    }
    // Out of numeric order on purpose: the default is the first declared.
    std::vector<int> order;
    for (int i = 0; i < OskadimInternalState_descriptor()->value_count(); ++i)
        order.push_back(OskadimInternalState_descriptor()->value(i)->number());
    EXPECT_EQ(order, (std::vector<int>{110, 30, 20, 80, 70, 10, 40, 100, 90, 60, 50}));
}

std::optional<AlertType> alert_of(const google::protobuf::EnumDescriptor* type, const char* value) {
    const auto* v = type->FindValueByName(value);
    if (v == nullptr) throw std::runtime_error(std::string("no value ") + value);
    if (!v->options().HasExtension(alert_type_ex)) return std::nullopt;
    return v->options().GetExtension(alert_type_ex);
}

TEST(SchemaRegistry, EnumerationValuesCarryTheirAlertSeverity) {
    const struct {
        const google::protobuf::EnumDescriptor* type;
        const char* value;
        std::optional<AlertType> alert;
    } cases[] = {
        {CommandResult_descriptor(), "CR_UNKNOWN", ALERT_TYPE_ERROR},
        {CommandResult_descriptor(), "CR_SUCCESS", std::nullopt},
        {CommandResult_descriptor(), "CR_NOT_IMPLEMENTED", ALERT_TYPE_WARNING},
        {CommandResult_descriptor(), "CR_OSKADIM_UPDATE_SUCCESS_NO_REBOOT", ALERT_TYPE_INFO},
        {CommandResult_descriptor(), "CR_OSKADIM_UPDATE_SUCCESS_COLD_REBOOT", ALERT_TYPE_WARNING},
        {CommandResult_descriptor(), "CR_OSKADIM_UPDATE_SUCCESS_WARM_REBOOT", ALERT_TYPE_WARNING},
        {CommandResult_descriptor(), "CR_TRIM_SETTINGS_FAIL", std::nullopt},
        {OskadimMinimalModeReason_descriptor(), "MMR_UNAVAILABLE", ALERT_TYPE_WARNING},
        {OskadimMinimalModeReason_descriptor(), "MMR_NOT_IN_MINMODE", std::nullopt},
        {OskadimMinimalModeReason_descriptor(), "MMR_SMP_BOOTLOADER_MODE", ALERT_TYPE_ERROR},
        {OskadimError_descriptor(), "DE_NO_ERRORS", std::nullopt},
        {OskadimError_descriptor(), "DE_PCI_SLOT_POWER_INCOMPATIBLE", ALERT_TYPE_ERROR},
        {OskadimWarning_descriptor(), "DW_NO_WARNINGS", std::nullopt},
        {OskadimWarning_descriptor(), "DW_POWERLOSS_PROTECTION_DISABLED", ALERT_TYPE_WARNING},
        {ProductFamily_descriptor(), "FAMILY_STANDARD", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(alert_of(c.type, c.value), c.alert);
    }
    EXPECT_EQ(CommandResult_descriptor()->value_count(), 45);
    const auto* ext = DescriptorPool::generated_pool()->FindExtensionByName("qvo.alert_type_ex");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->number(), 50000);
    EXPECT_EQ(ext->containing_type()->full_name(), "google.protobuf.EnumValueOptions");
}

TEST(SchemaRegistry, ValidityTestsFollowTheDeclaredNumbers) {
    for (int n = 0; n <= 3; ++n) EXPECT_TRUE(AlertType_IsValid(n));
    EXPECT_FALSE(AlertType_IsValid(4));
    EXPECT_FALSE(AlertType_IsValid(-1));
    int declared = 0;
    for (int n = 0; n <= 100; ++n) declared += MobjTypePb_IsValid(n);
    EXPECT_EQ(declared, 70);
    EXPECT_TRUE(OskadimInternalState_IsValid(110));
    EXPECT_FALSE(OskadimInternalState_IsValid(0));
    EXPECT_FALSE(CommandStatus_IsValid(0));
}

}  // namespace
}  // namespace qvo

#include "lib/qvo_mgmt/mgmt_attr/mgmt_records.h"

namespace qvo {

namespace {
constexpr std::uint16_t host_ip_address_id = 27;
}  // namespace

host::host() : host(mgmt_type_attributes(mobj_type_host, {host_ip_address_id})) {}

host::host(std::vector<const attribute_type*> attrs)
    : table_record(mobj_type_host, std::move(attrs)) {}

host_priv::host_priv() : host(mgmt_type_attributes(mobj_type_host)) {}

command::command() : table_record(mobj_type_command, mgmt_type_attributes(mobj_type_command)) {}

bug_report::bug_report()
    : table_record(mobj_type_bug_report, mgmt_type_attributes(mobj_type_bug_report)) {}

std::shared_ptr<mobj_bucket> mgmt_bucket_factory(managed_object_type type) {
    switch (type.value) {
        case mobj_type_host: return std::make_shared<host_priv>();
        case mobj_type_command: return std::make_shared<command_priv>();
        case mobj_type_bug_report: return std::make_shared<bug_report_priv>();
        default: return nullptr;
    }
}

}  // namespace qvo

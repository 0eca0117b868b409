#include "lib/qvo_mgmt/mgmt_attr/mgmt_records.h"

namespace qvo {

host::host() : host(false) {}

host::host(bool writable_form)
    : table_record(mobj_type_host, mgmt_type_attributes(mobj_type_host, writable_form)) {}

host_priv::host_priv() : host(true) {}

command::command()
    : table_record(mobj_type_command, mgmt_type_attributes(mobj_type_command, true)) {}

bug_report::bug_report()
    : table_record(mobj_type_bug_report, mgmt_type_attributes(mobj_type_bug_report, true)) {}

std::shared_ptr<mobj_bucket> mgmt_bucket_factory(managed_object_type type) {
    switch (type.value) {
        case mobj_type_host: return std::make_shared<host_priv>();
        case mobj_type_command: return std::make_shared<command_priv>();
        case mobj_type_bug_report: return std::make_shared<bug_report_priv>();
        default: return nullptr;
    }
}

}  // namespace qvo

// The management product's data classes and the factory that makes them.
//
// host (1): the computer the agent runs on; its writable form host_priv also
// holds ip_address, which only the agent's own handler fills.
// command (5) and bug_report (16): their writable forms add nothing.
// Every record starts empty (no attribute present). Besides the by-id
// operations each class has the named accessors of its attributes
// (has_hostname, get_hostname, set_hostname, clear_hostname, ...); the
// attribute "type" of commands and bug reports is reached as type_attr, since
// get_type names the record's object type.
#pragma once

#include <memory>

#include "lib/qvo_mgmt/mgmt_attr/mgmt_record_accessors_gen.h"
#include "lib/qvo_mgmt/mgmt_attr/table_record.h"

namespace qvo {

class host : public table_record, public host_accessors<host> {
public:
    host();

protected:
    explicit host(bool writable_form);
};

class host_priv : public host, public host_priv_accessors<host_priv> {
public:
    host_priv();
};

class command : public table_record, public command_accessors<command> {
public:
    command();
};

class command_priv : public command {};

class bug_report : public table_record, public bug_report_accessors<bug_report> {
public:
    bug_report();
};

class bug_report_priv : public bug_report {};

// A new, empty writable record for host (1), command (5) and bug report
// (16); an empty pointer for every other type. Each call makes a new record.
std::shared_ptr<mobj_bucket> mgmt_bucket_factory(managed_object_type type);

}  // namespace qvo

// The management product's data classes and the factory that makes them.
//
// host (1): the computer the agent runs on; its writable form host_priv also
// holds ip_address, which only the agent's own handler fills.
// command (5) and bug_report (16): their writable forms add nothing.
// Every record starts empty (no attribute present).
#pragma once

#include <memory>

#include "lib/qvo_mgmt/mgmt_attr/table_record.h"

namespace qvo {

class host : public table_record {
public:
    host();

protected:
    explicit host(std::vector<const attribute_type*> attrs);
};

class host_priv : public host {
public:
    host_priv();
};

class command : public table_record {
public:
    command();
};

class command_priv : public command {};

class bug_report : public table_record {
public:
    bug_report();
};

class bug_report_priv : public bug_report {};

// A new, empty writable record for host (1), command (5) and bug report
// (16); an empty pointer for every other type. Each call makes a new record.
std::shared_ptr<mobj_bucket> mgmt_bucket_factory(managed_object_type type);

}  // namespace qvo

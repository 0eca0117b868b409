// What the management product tells the object-type services about its types
// (host 1, command 5, agent push information 12, bug report 16): which are
// operations and how often they are re-listed; and the set of every
// managed-object type that other parts of the agent ask for.
//
// Its data-object factory (host, command and bug-report records) lives with
// those data classes (mgmt_attr/mgmt_records.h).
#pragma once

#include <memory>
#include <set>

#include "lib/qvo_mgmt/app/ini_parser.h"
#include "lib/qvo_mgmt/mobj/object_types.h"

namespace qvo {

// Adds 16 (bug report), the management product's only operation type.
void mgmt_operation_types(std::shared_ptr<std::set<managed_object_type>> types);
// "mgmt:agent_push_info" (default 30) for type 12; 0 for every other type.
unsigned mgmt_recache_interval(managed_object_type type, std::shared_ptr<ini_parser> settings);
// A new set of every named managed-object type.
std::shared_ptr<std::set<managed_object_type>> all_managed_object_types();

}  // namespace qvo

// Command creators: what turns a command ordered by a management server into
// work. Each creator runs once, when the command manager starts the command,
// and answers the pair of callbacks (command_callbacks) the manager then
// drives until the command has finished.
//
//  - operation_command_creator: runs an operation (attach, format, firmware
//    update, bug report, ...) under the command's uuid and mirrors its
//    progress and results into the command until it has stopped;
//  - settable_command_creator: changes settable fields of an existing object;
//  - create_object_command_creator / destroy_object_command_creator: create or
//    delete an object through the type's lifetime manager.
//
// The last three finish their work inside create(); their pair only reports
// the outcome into the command. Every failure ends the command with status
// STOPPED and the error's code and message; nothing is thrown.
//
// Thread safety: update and done run on the command manager's update pass,
// and an operation's changes arrive on the thread that refreshes it - the
// same pass - so a command's state is touched from one thread.
#pragma once

#include <list>
#include <memory>

#include "lib/qvo_mgmt/mobj/command_mgr.h"
#include "lib/qvo_mgmt/mobj/op_mgr_base.h"

namespace qvo {

class veltra_data_mgr;

class operation_command_creator {
public:
    static command_callbacks create(veltra_data_mgr& data_mgr, managed_object_type operation_type,
                                    command_ptr command, object_change_signal& signal);
    // Bound into a command_creator for registration with the command manager.
    static command_creator bind(veltra_data_mgr& data_mgr, managed_object_type operation_type);
};

// Creates and destroys objects of a type; the base does neither (error 18).
class lifetime_manager_base {
public:
    virtual ~lifetime_manager_base() = default;
    virtual std::uint64_t create(std::shared_ptr<mobj_bucket> data, qvo_error& err);
    virtual std::uint64_t destroy(std::shared_ptr<const std::string> uuid, qvo_error& err);
};

using manager_list = std::list<std::shared_ptr<object_manager>>;

class settable_command_creator {
public:
    static command_callbacks create(veltra_data_mgr& data_mgr, command_ptr command,
                                    object_change_signal& signal);
};

class create_object_command_creator {
public:
    static command_callbacks create(const manager_list& refresh,
                                    std::shared_ptr<lifetime_manager_base> lifetime,
                                    managed_object_type type, command_ptr command,
                                    object_change_signal& signal);
};

class destroy_object_command_creator {
public:
    static command_callbacks create(const manager_list& refresh,
                                    std::shared_ptr<lifetime_manager_base> lifetime,
                                    command_ptr command, object_change_signal& signal);
};

// The pairs every creator answers with.
command_callbacks command_failure_pair(command_ptr command, const qvo_error& err,
                                       object_change_signal& signal);
command_callbacks command_success_pair(command_ptr command, object_change_signal& signal);

}  // namespace qvo

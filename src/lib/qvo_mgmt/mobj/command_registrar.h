// What a product's register_commands uses to enter its commands with the
// command manager: operation commands (the command starts an operation object
// of a type on its target) and settable commands (UPDATE_OBJ applies the
// command's settable fields to the target). Calls chain.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/qvo_mgmt/mobj/command_mgr.h"

namespace qvo {

class veltra_data_mgr;

// The command type that applies settable fields to an object.
inline constexpr std::uint64_t command_type_update_obj = 0x10;
// The command type that makes a system log (a bug report) of a host.
inline constexpr std::uint64_t command_type_create_system_log = 0x20;

class command_registrar {
public:
    command_registrar(veltra_data_mgr& data_mgr, std::shared_ptr<command_mgr> commands);

    command_registrar& add_operation_command(std::uint64_t command_type, managed_object_type target,
                                             managed_object_type operation_type);
    command_registrar& add_settable_command(managed_object_type target);

private:
    veltra_data_mgr& data_mgr_;
    std::shared_ptr<command_mgr> commands_;
};

}  // namespace qvo

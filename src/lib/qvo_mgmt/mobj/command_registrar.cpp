#include "lib/qvo_mgmt/mobj/command_registrar.h"

#include "lib/qvo_mgmt/mobj/command_creators.h"

namespace qvo {

command_registrar::command_registrar(veltra_data_mgr& data_mgr,
                                     std::shared_ptr<command_mgr> commands)
    : data_mgr_(data_mgr), commands_(std::move(commands)) {}

command_registrar& command_registrar::add_operation_command(std::uint64_t command_type,
                                                            managed_object_type target,
                                                            managed_object_type operation_type) {
    if (commands_)
        commands_->register_creator(command_type, target,
                                    operation_command_creator::bind(data_mgr_, operation_type));
    return *this;
}

command_registrar& command_registrar::add_settable_command(managed_object_type target) {
    veltra_data_mgr* data_mgr = &data_mgr_;
    if (commands_)
        commands_->register_creator(command_type_update_obj, target,
                                    [data_mgr](command_ptr command, object_change_signal& signal) {
                                        return settable_command_creator::create(
                                            *data_mgr, std::move(command), signal);
                                    });
    return *this;
}

}  // namespace qvo

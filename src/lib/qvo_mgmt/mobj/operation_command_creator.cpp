#include <log4cxx/logger.h>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/app/utc_clock.h"
#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"
#include "lib/qvo_mgmt/mobj/command_creators.h"
#include "lib/qvo_mgmt/mobj/command_params.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/object_type_services.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"

namespace qvo {

namespace {

bool mirrors_command(const attribute_type* attr) {
    return attr && attr->linked && attr->linked->object_type == mobj_type_command;
}

// Carries one operation's changes into its command (see on_operation_changed
// in the header comment of command_creators.h).
void on_operation_changed(veltra_data_mgr& data_mgr, const command_ptr& command,
                          const std::shared_ptr<mobj_bucket>& params, object_change_signal& signal,
                          managed_object_type type, const std::string& uuid,
                          const attribute_bitset& changed, const attribute_bitset& cleared) {
    auto manager = data_mgr.get_manager(type);
    if (!manager) return;
    auto operation = manager->get_object_typed_bucket(uuid);
    if (!operation) return;

    attribute_bitset command_changed, command_cleared;
    bool rewrite_params = false;
    for (auto id : changed.ids()) {
        const attribute_type* attr = find_attribute_by_id(id);
        if (!attr) break;  // the walk ends at the first id no table knows
        if (mirrors_command(attr)) {
            command_changed.set(attr->linked->id);
            copy_attribute_value(*attr, *operation, *attr->linked, *command);
        } else if (is_special_attribute(*attr)) {
            copy_attribute_value(*attr, *operation, *attr, *params);
            rewrite_params = true;
        }
    }
    for (auto id : cleared.ids()) {
        const attribute_type* attr = find_attribute_by_id(id);
        if (!attr) break;
        if (mirrors_command(attr)) {
            command_cleared.set(attr->linked->id);
            command->clear_attribute(attr->linked->id);
        } else if (is_special_attribute(*attr)) {
            params->clear_attribute(attr->id);
            rewrite_params = true;
        }
    }
    if (rewrite_params) {
        auto text = bucket_command_param_serializer(params).serialize();
        if (!text->empty()) {
            command->set_string(command_attr::params, std::move(text));
            command_changed.set(command_attr::params);
        }
    }
    if (command_is_finished(command)) {
        if (auto types = data_mgr.get_operation_refresh_types(type)) {
            for (auto t : *types) {
                if (auto m = data_mgr.get_manager(t)) m->update_cache(true);
            }
        }
    }
    const auto command_uuid = command->get_string(command_attr::uuid);
    signal(mobj_type_command, command_uuid ? *command_uuid : std::string(), command_changed,
           command_cleared);
}

void refresh_operation(const std::shared_ptr<op_hnd_base>& hnd, const command_ptr& command,
                       const std::shared_ptr<bool>& first_refresh, bool force) {
    hnd->update_data_cache(force);
    if (!*first_refresh) return;
    *first_refresh = false;
    auto operation = hnd->get_bucket();
    auto attrs = find_attributes_of_type(hnd->mobj_type());
    if (!operation || !attrs) return;
    for (const attribute_type* attr : *attrs) {
        if (mirrors_command(attr) && operation->has_attribute(attr->id))
            copy_attribute_value(*attr, *operation, *attr->linked, *command);
    }
}

}  // namespace

command_callbacks command_failure_pair(command_ptr command, const qvo_error& err,
                                       object_change_signal& signal) {
    auto* sig = &signal;
    return {[command, err, sig](bool) { report_command_failure(command, err, sig); }, [] {}};
}

command_callbacks command_success_pair(command_ptr command, object_change_signal& signal) {
    auto* sig = &signal;
    return {[command, sig](bool) { report_command_success(command, sig); }, [] {}};
}

command_callbacks operation_command_creator::create(veltra_data_mgr& data_mgr,
                                                    managed_object_type operation_type,
                                                    command_ptr command,
                                                    object_change_signal& signal) {
    auto params = create_bucket_for_type(operation_type);
    if (params) apply_command_to_bucket(command, operation_type, params);

    qvo_error err{};
    set_error(11, &err);
    auto manager = std::dynamic_pointer_cast<op_mgr_base>(data_mgr.get_manager(operation_type));
    if (!manager || !params) return command_failure_pair(command, err, signal);

    qvo_error create_err{};
    auto command_uuid = command->get_string(command_attr::uuid);
    auto hnd = manager->create_operation_from_bucket(params, command_uuid, create_err);
    if (!hnd) return command_failure_pair(command, create_err, signal);

    auto* dm = &data_mgr;
    auto* sig = &signal;
    auto connection = hnd->connect_data_changed(
        [dm, command, params, sig](managed_object_type type, const std::string& uuid,
                                   const attribute_bitset& changed,
                                   const attribute_bitset& cleared) {
            on_operation_changed(*dm, command, params, *sig, type, uuid, changed, cleared);
        });

    hnd->set_status(op_status_running);
    const qvo_error started = hnd->start();
    if (started.code == 0) {
        auto first_refresh = std::make_shared<bool>(true);
        std::weak_ptr<op_mgr_base> weak_manager = manager;
        return {[hnd, command, first_refresh](bool force) {
                    refresh_operation(hnd, command, first_refresh, force);
                },
                [weak_manager, hnd, connection]() mutable {
                    connection.disconnect();
                    std::shared_ptr<op_hnd_base> handler = hnd;
                    if (auto m = weak_manager.lock()) m->remove_operation_handler(handler);
                }};
    }

    auto logger = log4cxx::Logger::getLogger("operation_command_creator");
    const std::string line = "Failed to start " + managed_object_type::to_string(operation_type) +
                             " command; result=" + std::to_string(started.code);
    LOG4CXX_ERROR(logger, line);
    report_to_event_log(logger, line, event_level_error, event_id_error);
    connection.disconnect();
    manager->remove_operation_handler(hnd);
    return command_failure_pair(command, started, signal);
}

command_creator operation_command_creator::bind(veltra_data_mgr& data_mgr,
                                                managed_object_type operation_type) {
    auto* dm = &data_mgr;
    return [dm, operation_type](command_ptr command, object_change_signal& signal) {
        return create(*dm, operation_type, std::move(command), signal);
    };
}

}  // namespace qvo

#include <log4cxx/logger.h>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/app/utc_clock.h"
#include "lib/qvo_mgmt/mobj/command_creators.h"
#include "lib/qvo_mgmt/mobj/command_params.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/object_type_services.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"

namespace qvo {

namespace {

void stamp_start(const command_ptr& command) {
    command->set_u64(command_attr::timestamp_start, static_cast<std::uint64_t>(now_utc_seconds()));
}

command_callbacks fail_with(std::uint64_t code, const command_ptr& command,
                            object_change_signal& signal) {
    qvo_error err{};
    set_error(code, &err);
    return command_failure_pair(command, err, signal);
}

void refresh_all(const manager_list& managers) {
    for (const auto& m : managers) {
        if (m) m->update_cache(true);
    }
}

}  // namespace

std::uint64_t lifetime_manager_base::create(std::shared_ptr<mobj_bucket>, qvo_error& err) {
    return set_error(18, &err);
}

std::uint64_t lifetime_manager_base::destroy(std::shared_ptr<const std::string>, qvo_error& err) {
    return set_error(18, &err);
}

command_callbacks settable_command_creator::create(veltra_data_mgr& data_mgr, command_ptr command,
                                                   object_change_signal& signal) {
    stamp_start(command);
    if (!command->has_attribute(command_attr::op_parent_obj)) return fail_with(36, command, signal);
    const auto uuid_ptr = command->get_string(command_attr::op_parent_obj);
    const std::string uuid = uuid_ptr ? *uuid_ptr : std::string();
    const auto type = static_cast<std::int32_t>(command->get_u64(command_attr::op_parent_obj_type));

    auto values = create_bucket_for_type(type);
    auto manager = data_mgr.get_manager(type);
    if (!manager || !values) return fail_with(11, command, signal);
    apply_command_to_bucket(command, type, values);
    auto hnd = manager->get_hnd(uuid);
    if (!hnd) return fail_with(85, command, signal);

    qvo_error err{};
    if (hnd->modify_object(values, err) != 0) {
        auto logger = log4cxx::Logger::getLogger("settable_command_creator");
        const std::string line =
            "failed to set field(s) on object: " + managed_object_type::to_string(type) +
            ", uuid: " + uuid;
        LOG4CXX_ERROR(logger, line);
        report_to_event_log(logger, line, event_level_error, event_id_error);
        return command_failure_pair(command, err, signal);
    }
    if (auto types = data_mgr.get_settable_refresh_types(type)) {
        for (auto t : *types) {
            if (auto m = data_mgr.get_manager(t)) m->update_cache(true);
        }
    }
    return command_success_pair(command, signal);
}

command_callbacks create_object_command_creator::create(
    const manager_list& refresh, std::shared_ptr<lifetime_manager_base> lifetime,
    managed_object_type type, command_ptr command, object_change_signal& signal) {
    stamp_start(command);
    auto data = create_bucket_for_type(type);
    if (!data || !lifetime) return fail_with(11, command, signal);
    apply_command_to_bucket(command, type, data);
    qvo_error err{};
    if (lifetime->create(data, err) != 0) return command_failure_pair(command, err, signal);
    refresh_all(refresh);
    return command_success_pair(command, signal);
}

command_callbacks destroy_object_command_creator::create(
    const manager_list& refresh, std::shared_ptr<lifetime_manager_base> lifetime,
    command_ptr command, object_change_signal& signal) {
    stamp_start(command);
    auto uuid = command->has_attribute(command_attr::op_parent_obj)
                    ? command->get_string(command_attr::op_parent_obj)
                    : nullptr;
    if (!uuid || uuid->empty() || !lifetime) return fail_with(11, command, signal);
    qvo_error err{};
    if (lifetime->destroy(uuid, err) != 0) return command_failure_pair(command, err, signal);
    refresh_all(refresh);
    return command_success_pair(command, signal);
}

}  // namespace qvo

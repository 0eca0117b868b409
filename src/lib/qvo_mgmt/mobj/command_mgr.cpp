#include "lib/qvo_mgmt/mobj/command_mgr.h"

#include <cstring>

#include "lib/qvo_mgmt/app/utc_clock.h"

namespace qvo {

namespace {

void announce(const command_ptr& command, const attribute_bitset& changed,
              data_changed_signal_t* signal) {
    if (!signal) return;
    const auto uuid = command->get_string(command_attr::uuid);
    (*signal)(mobj_type_command, uuid ? *uuid : std::string(), changed, attribute_bitset{});
}

}  // namespace

bool command_is_finished(const command_ptr& command) {
    return command && command->has_attribute(command_attr::status) &&
           command->get_u64(command_attr::status) == op_status_stopped &&
           command->has_attribute(command_attr::timestamp_end);
}

void report_command_failure(const command_ptr& command, const qvo_error& err,
                            data_changed_signal_t* signal, bool) {
    attribute_bitset changed;
    command->set_u64(command_attr::result_code, err.code);
    changed.set(command_attr::result_code);
    const std::string message(err.message, strnlen(err.message, sizeof(err.message)));
    if (!message.empty()) {
        command->set_string(command_attr::result_msg, std::make_shared<const std::string>(message));
        changed.set(command_attr::result_msg);
    }
    command->set_u8(command_attr::is_latest, 1);
    command->set_u64(command_attr::status, op_status_stopped);
    command->set_u64(command_attr::timestamp_end, static_cast<std::uint64_t>(now_utc_seconds()));
    for (auto id : {command_attr::is_latest, command_attr::status, command_attr::timestamp_end})
        changed.set(id);
    announce(command, changed, signal);
}

void report_command_success(const command_ptr& command, data_changed_signal_t* signal, bool) {
    attribute_bitset changed;
    command->set_u8(command_attr::is_latest, 1);
    command->set_u32(command_attr::progress_percent, 100);
    command->set_u64(command_attr::result_code, 0);
    command->set_u64(command_attr::status, op_status_stopped);
    command->set_u64(command_attr::timestamp_end, static_cast<std::uint64_t>(now_utc_seconds()));
    for (auto id : {command_attr::is_latest, command_attr::progress_percent,
                    command_attr::result_code, command_attr::status, command_attr::timestamp_end})
        changed.set(id);
    announce(command, changed, signal);
}

command_mgr::command_mgr(std::shared_ptr<ini_parser> settings_)
    : mobj_mgr_base(std::move(settings_)), logger_(log4cxx::Logger::getLogger("command_mgr")) {}

void command_mgr::register_creator(std::uint64_t command_type, managed_object_type target,
                                   command_creator creator) {
    std::lock_guard<std::mutex> lock(lock_);
    creators_[command_type][target] = std::move(creator);
}

bool command_mgr::start_command(command_ptr command) {
    if (!command || !command->has_attribute(command_attr::uuid)) {
        LOG4CXX_ERROR(logger_, "command missing uuid");
        return false;
    }
    if (!command->has_attribute(command_attr::type) ||
        !command->has_attribute(command_attr::op_parent_obj_type))
        return false;
    command_creator creator;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto outer = creators_.find(command->get_u64(command_attr::type));
        if (outer == creators_.end()) return false;
        auto inner = outer->second.find(
            static_cast<std::int32_t>(command->get_u64(command_attr::op_parent_obj_type)));
        if (inner == outer->second.end() || !inner->second) return false;
        creator = inner->second;
    }
    command_callbacks run = creator(command, data_changed_signal);
    {
        std::lock_guard<std::mutex> lock(lock_);
        running_.emplace_back(command, run);
    }
    if (run.update) run.update(false);
    return true;
}

void command_mgr::update_cache(bool force) {
    std::list<std::pair<command_ptr, command_callbacks>> running;
    {
        std::lock_guard<std::mutex> lock(lock_);
        running.swap(running_);
    }
    std::list<std::pair<command_ptr, command_callbacks>> still_running;
    for (auto& [command, run] : running) {
        if (command_is_finished(command)) {
            if (run.done) run.done();
            std::lock_guard<std::mutex> lock(lock_);
            finished_.push_back(command);
        } else {
            if (run.update) run.update(force);
            still_running.emplace_back(command, run);
        }
    }
    std::lock_guard<std::mutex> lock(lock_);
    // Commands started during this pass were appended to running_ meanwhile.
    still_running.splice(still_running.end(), running_);
    running_.swap(still_running);
}

bool command_mgr::has_running_commands() {
    std::lock_guard<std::mutex> lock(lock_);
    return !running_.empty();
}

std::list<command_ptr> command_mgr::finished_commands() {
    std::lock_guard<std::mutex> lock(lock_);
    return finished_;
}

}  // namespace qvo

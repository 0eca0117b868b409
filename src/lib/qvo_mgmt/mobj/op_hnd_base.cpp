#include "lib/qvo_mgmt/mobj/op_hnd_base.h"

#include "lib/qvo_mgmt/app/utc_clock.h"
#include "lib/qvo_mgmt/mobj/app_exit_hold.h"
#include "lib/qvo_mgmt/mobj/command_mgr.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"

namespace qvo {

op_hnd_base::op_hnd_base(std::shared_ptr<const std::string> uuid, managed_object_type type,
                         bool is_sub_operation)
    : op_hnd_base_gen(std::move(uuid), type, is_sub_operation),
      logger(log4cxx::Logger::getLogger("op_hnd_base")) {
    status_ = {true, op_status_init};
    phase_ = {true, std::make_shared<const std::string>("Initializing")};
}

op_hnd_base::~op_hnd_base() {
    release_app_exit();
}

bool op_hnd_base::has_progress_percent() const {
    qvo_error err{};
    const auto progress = get_compound_or_sdk_op_progress_percent(err);
    if (err.code != 0) return false;
    progress_percent_ = {true, progress};
    return true;
}

std::uint32_t op_hnd_base::get_progress_percent() const {
    has_progress_percent();
    return progress_percent_.value;
}

std::uint32_t op_hnd_base::get_status() const {
    std::lock_guard<std::mutex> lock(op_lock);
    if (is_compound_or_sdk_op_running())
        status_ = {true, op_status_running};
    else if (status_.value == op_status_running)
        status_ = {true, op_status_stopped};
    return status_.value;
}

qvo_error op_hnd_base::start() {
    qvo_error err{};
    if (new_operations_blocked()) {
        set_error(90000, &err);
        return err;
    }
    set_timestamp_start(static_cast<std::uint64_t>(now_utc_seconds()));
    set_is_latest(true);
    return start_compound_or_sdk_op();
}

qvo_error op_hnd_base::wait_for_result() {
    qvo_error result = wait_for_compound_or_sdk_op_result();
    if (!has_sub_operations_executed()) {
        std::string text;
        if (auto stored = sub_operations_executed_.value; stored && !stored->empty())
            text = *stored + ",";
        text += std::to_string(type_.value);
        set_sub_operations_executed(std::make_shared<const std::string>(text));
    }
    set_timestamp_end(static_cast<std::uint64_t>(now_utc_seconds()));
    set_status(op_status_stopped);
    release_app_exit();
    return result;
}

bool op_hnd_base::hold_app_exit() {
    if (holds_app_exit_) return true;
    if (!has_op_parent_obj() || !get_op_parent_obj()) return false;
    held_key_ = get_op_parent_obj();
    set_app_exit_hold(true, *held_key_);
    holds_app_exit_ = true;
    return true;
}

void op_hnd_base::release_app_exit() {
    if (!holds_app_exit_) return;
    holds_app_exit_ = false;
    // The key entered, not the current parent: a later set_op_parent_obj must
    // not leave the original holder behind.
    if (held_key_) set_app_exit_hold(false, *held_key_);
    held_key_.reset();
}

}  // namespace qvo

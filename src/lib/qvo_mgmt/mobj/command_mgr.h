// The command manager: the object manager of the command type (5). A
// management server orders commands; each command names a command type (one
// bit of the command type flags) and the type of the object it acts on, and
// a creator registered for that pair turns it into a running command: a poll
// function called on every update pass and a finish function called once when
// the command has finished (status STOPPED with an end time).
//
// Commands are records of type 5 read and written by attribute id: uuid (1),
// type (3), progress_percent (4), status (5), timestamp_start (8),
// timestamp_end (9), op_parent_obj_type (10), op_parent_obj (11),
// is_latest (251), params (897), result_msg (1049), result_code (1060).
//
// Thread safety: start_command and the update pass run on the update-pass
// thread (the heralds run inside the pass's callback); running_commands()
// may be asked from other threads and takes the manager's lock.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <mutex>

#include "lib/qvo_mgmt/mobj/mobj_mgr_base.h"

namespace qvo {

namespace command_attr {
inline constexpr std::uint16_t uuid = 1;
inline constexpr std::uint16_t type = 3;
inline constexpr std::uint16_t progress_percent = 4;
inline constexpr std::uint16_t status = 5;
inline constexpr std::uint16_t timestamp_start = 8;
inline constexpr std::uint16_t timestamp_end = 9;
inline constexpr std::uint16_t op_parent_obj_type = 10;
inline constexpr std::uint16_t op_parent_obj = 11;
inline constexpr std::uint16_t is_latest = 251;
inline constexpr std::uint16_t params = 897;
inline constexpr std::uint16_t result_msg = 1049;
inline constexpr std::uint16_t result_code = 1060;
}  // namespace command_attr

// Operation and command status values.
enum op_status : std::uint32_t {
    op_status_waiting = 0,
    op_status_queued = 1,
    op_status_init = 2,
    op_status_running = 3,
    op_status_stopped = 4,
    op_status_being_canceled = 5,
};

using command_ptr = std::shared_ptr<mobj_bucket>;
// The command manager's data-changed signal; emitting it for type 5
// announces a change of a command.
using object_change_signal = data_changed_signal_t;

// A started command: update(force) on every pass until the command has
// finished, then done() once.
struct command_callbacks {
    std::function<void(bool force)> update;
    std::function<void()> done;
};

using command_creator = std::function<command_callbacks(command_ptr, object_change_signal&)>;

// True when the command holds status STOPPED and an end time.
bool command_is_finished(const command_ptr& command);
// Stores the failure (code, message when not empty, is_latest, STOPPED, end
// time) and announces the change for type 5.
void report_command_failure(const command_ptr& command, const qvo_error& err,
                            data_changed_signal_t* signal, bool unused = false);
// Stores success (is_latest, progress 100, code 0, STOPPED, end time) and
// announces the change.
void report_command_success(const command_ptr& command, data_changed_signal_t* signal,
                            bool unused = false);

class command_mgr : public mobj_mgr_base {
public:
    explicit command_mgr(std::shared_ptr<ini_parser> settings);

    managed_object_type get_type() const override { return mobj_type_command; }
    sdk_product_type get_product_type() const override { return product_mgmt; }

    // A later registration for the same pair replaces the earlier one.
    void register_creator(std::uint64_t command_type, managed_object_type target,
                          command_creator creator);
    // Starts a command; false when it lacks uuid, type or target type, or no
    // creator serves the pair.
    bool start_command(command_ptr command);
    // The update pass over the running commands.
    void update_cache(bool force) override;

    bool has_running_commands();
    std::list<command_ptr> finished_commands();
    object_change_signal& change_signal() { return data_changed_signal; }

private:
    std::mutex lock_;
    std::map<std::uint64_t, std::map<std::int32_t, command_creator>> creators_;
    std::list<std::pair<command_ptr, command_callbacks>> running_;
    std::list<command_ptr> finished_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo

// Operation handlers: every long-running action on a managed object (attach,
// format, firmware update, bug report, ...) is itself a managed object with a
// handler derived from op_hnd_base.
//
// op_hnd_base_gen stores the eighteen attributes every operation carries;
// op_hnd_base starts the operation, recomputes its status and progress while
// it runs, collects its result when it stops, and releases the application
// exit hold (app_exit_hold.h) when the handler holds one. A concrete handler
// supplies the four operations that start the work, wait for it, tell
// whether it runs and read its progress.
//
// Life: created by an operation manager (status INIT, phase
// "Initializing"); started by the command creator (status RUNNING, then
// start()); get_status() turns RUNNING into STOPPED once the work has ended;
// wait_for_result() stamps the end, records the executed steps and ends an
// exit hold.
//
// Thread safety: status and progress may be read on one thread while another
// starts the operation or waits for it; get_status() works under op_lock.
// The other accessors take no lock.
#pragma once

#include <log4cxx/logger.h>

#include <mutex>

#include "lib/qvo_mgmt/mobj/hnd_base.h"

namespace qvo {

template <typename T>
struct op_field {
    bool present = false;
    T value{};
};

using shared_text = std::shared_ptr<const std::string>;

#define QVO_OP_FIELD(name, type)      \
public:                               \
    virtual void set_##name(type v) { \
        name##_.value = std::move(v); \
        name##_.present = true;       \
    }                                 \
    virtual void clear_##name() {     \
        name##_.present = false;      \
    }                                 \
    virtual bool has_##name() const { \
        return name##_.present;       \
    }                                 \
    virtual type get_##name() const { \
        return name##_.value;         \
    }                                 \
                                      \
protected:                            \
    mutable op_field<type> name##_;

class op_hnd_base_gen : public hnd_base {
public:
    op_hnd_base_gen(std::shared_ptr<const std::string> uuid, managed_object_type type,
                    bool is_sub_operation)
        : hnd_base(std::move(uuid), type), is_sub_operation_(is_sub_operation) {}

    bool is_sub_operation() const { return is_sub_operation_; }

    QVO_OP_FIELD(batch_uuid, shared_text)
    QVO_OP_FIELD(is_latest, bool)
    QVO_OP_FIELD(op_parent_obj, shared_text)
    QVO_OP_FIELD(op_parent_obj_type, std::int32_t)
    QVO_OP_FIELD(origin_cm, shared_text)
    QVO_OP_FIELD(phase, shared_text)
    QVO_OP_FIELD(progress_percent, std::uint32_t)
    QVO_OP_FIELD(result_code, std::uint64_t)
    QVO_OP_FIELD(result_msg, shared_text)
    QVO_OP_FIELD(source, shared_text)
    QVO_OP_FIELD(status, std::uint32_t)
    QVO_OP_FIELD(sub_operations_executed, shared_text)
    QVO_OP_FIELD(suppress_alerts, bool)
    QVO_OP_FIELD(timestamp_end, std::uint64_t)
    QVO_OP_FIELD(timestamp_start, std::uint64_t)
    QVO_OP_FIELD(timestamp_user_initiated, std::uint64_t)
    QVO_OP_FIELD(type, std::uint32_t)
    QVO_OP_FIELD(zov_task_id, shared_text)

private:
    bool is_sub_operation_;
};

#undef QVO_OP_FIELD

class op_hnd_base : public op_hnd_base_gen {
public:
    op_hnd_base(std::shared_ptr<const std::string> uuid, managed_object_type type,
                bool is_sub_operation);
    // Ends an exit hold the handler still holds (a result never collected).
    ~op_hnd_base() override;

    // Reads the live progress; false (stored value kept) when the read fails.
    bool has_progress_percent() const override;
    std::uint32_t get_progress_percent() const override;
    // Recomputes the status: RUNNING while the work runs, RUNNING becomes
    // STOPPED once it has ended, other values stay.
    std::uint32_t get_status() const override;

    // 90000 while new operations are blocked; otherwise stamps the start,
    // sets is_latest and starts the work.
    virtual qvo_error start();
    // Waits for the work, records the executed steps, stamps the end, sets
    // STOPPED and ends the exit hold. The work's result passes unchanged.
    virtual qvo_error wait_for_result();

    virtual qvo_error start_compound_or_sdk_op() = 0;
    virtual qvo_error wait_for_compound_or_sdk_op_result() = 0;
    virtual bool is_compound_or_sdk_op_running() const = 0;
    virtual std::uint32_t get_compound_or_sdk_op_progress_percent(qvo_error& err) const = 0;

    // Puts the parent object into the exit hold (the firmware update does so
    // after a successful start). Needs op_parent_obj; false without it.
    bool hold_app_exit();
    bool holds_app_exit() const { return holds_app_exit_; }

protected:
    void release_app_exit();

    bool holds_app_exit_ = false;
    mutable std::mutex op_lock;
    log4cxx::LoggerPtr logger;

private:
    shared_text held_key_;  // the key entered in the exit hold
};

}  // namespace qvo

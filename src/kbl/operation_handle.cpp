// Start, run thread and result of an operation, and the operation exports.
#include "kbl/operation_handle.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "kbl/error_table.h"

namespace kbl {

operation_handle::~operation_handle() {
    // The steps are the derived operation's and ran in its destructor
    // (end_pending_steps); here only a run still under way is waited for.
    std::lock_guard run_guard(run_lock_);
}

void operation_handle::end_pending_steps() {
    std::lock_guard run_guard(run_lock_);  // a run still under way ends first
    if (finish_due_) {
        finish_due_ = false;
        finish(record_.code == 0 ? &record_ : nullptr);
    }
    if (clean_up_due_) {
        clean_up_due_ = false;
        clean_up(record_.code == 0 ? &record_ : nullptr);
    }
}

std::uint64_t operation_handle::prepare(qvo_error* error) {
    clear_error(error);
    return 0;
}

std::uint64_t operation_handle::finish(qvo_error* error) {
    clear_error(error);
    return 0;
}

void operation_handle::run_body() {
    std::lock_guard run_guard(run_lock_);
    {
        std::lock_guard guard(state_lock_);
        started_ = true;
    }
    run(&record_);
    std::lock_guard guard(state_lock_);
    finished_ = true;
}

std::uint64_t operation_handle::start() {
    {
        std::lock_guard guard(state_lock_);
        started_ = false;
        finished_ = false;
    }
    record_.code = 0;
    if (check(&record_) == 0) {
        clean_up_due_ = true;
        if (prepare(&record_) == 0) finish_due_ = true;
    }
    if (record_.code != 0) {
        std::lock_guard guard(state_lock_);
        finished_ = true;
        return 0;
    }
    try {
        std::thread([this] { run_body(); }).detach();
    } catch (const std::system_error&) {
        run_body();  // no thread to be had: run here
    }
    for (;;) {
        {
            std::lock_guard guard(state_lock_);
            if (started_) return 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

std::uint64_t operation_handle::wait_for_result(qvo_error* error) {
    std::lock_guard run_guard(run_lock_);
    {
        std::lock_guard guard(state_lock_);
        if (finish_due_) {
            finish_due_ = false;
            finish(record_.code == 0 ? &record_ : nullptr);
        }
        if (clean_up_due_) {
            clean_up_due_ = false;
            clean_up(record_.code == 0 ? &record_ : nullptr);
        }
    }
    if (record_.code != 0 && error) *error = record_;
    return record_.code;
}

bool operation_handle::is_running() {
    std::lock_guard guard(state_lock_);
    return started_ && !finished_;
}

std::uint8_t operation_handle::progress_percent() {
    std::lock_guard guard(state_lock_);
    if (!started_) return 0;
    if (finished_) return 100;
    const std::uint8_t p = progress();
    return p > 100 ? 100 : p;
}

operation_handle* as_operation_handle(handle_base* h) {
    return handle_base::is_live(h) ? dynamic_cast<operation_handle*>(h) : nullptr;
}

}  // namespace kbl

extern "C" {

std::uint64_t kbl_op_start(kbl_handle* handle, qvo_error* error) {
    kbl::clear_error(error);
    kbl::operation_handle* op = kbl::as_operation_handle(handle);
    if (!op) return kbl::set_error(kbl::err_invalid_handle, error);
    return op->start();
}

bool kbl_op_is_running(kbl_handle* handle) {
    kbl::operation_handle* op = kbl::as_operation_handle(handle);
    return op && op->is_running();
}

std::uint8_t kbl_op_get_progress_percent(kbl_handle* handle) {
    kbl::operation_handle* op = kbl::as_operation_handle(handle);
    return op ? op->progress_percent() : 0;
}

std::uint64_t kbl_op_wait_for_result(kbl_handle* handle, qvo_error* error) {
    kbl::clear_error(error);
    kbl::operation_handle* op = kbl::as_operation_handle(handle);
    if (!op) return kbl::set_error(kbl::err_invalid_handle, error);
    return op->wait_for_result(error);
}

}  // extern "C"

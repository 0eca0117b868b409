// The base of the library's long-running operations (format, attach and the
// others): check and prepare on the caller's thread, the run on a thread of
// its own, then finish and clean-up when the caller collects the result.
//
// Locks: the run lock is held by the run thread for the whole run (so a wait
// for the result blocks while it runs); the state lock guards the started and
// finished flags. Lock order: run lock before state lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "kbl/handle_base.h"

namespace kbl {

class operation_handle : public handle_base {
public:
    // Waits for a run under way to end.
    ~operation_handle() override;

    // Steps, each given the operation's record (or none) and answering a code.
    virtual std::uint64_t check(qvo_error* error) = 0;
    virtual std::uint64_t prepare(qvo_error* error);
    virtual std::uint64_t run(qvo_error* error) = 0;
    virtual std::uint64_t finish(qvo_error* error);
    virtual std::uint64_t clean_up(qvo_error* error) = 0;
    // Progress of a running operation, 0 to 100.
    virtual std::uint8_t progress() = 0;

    // Operation kinds load no attribute groups of their own.
    std::uint64_t load_attribute_group(std::uint16_t, qvo_error*) override { return 0; }

    // kbl_op_start: check and prepare, then the run on its own thread; 0
    // always (a failed check or prepare shows in wait_for_result).
    std::uint64_t start();
    // kbl_op_wait_for_result: waits for the run, runs finish and clean-up once,
    // copies a nonzero code and its message into `error`.
    std::uint64_t wait_for_result(qvo_error* error);
    bool is_running();
    std::uint8_t progress_percent();

protected:
    // REQUIRES: called first by the destructor of every derived operation, so
    // that pending finish and clean-up steps run while its state still exists.
    void end_pending_steps();

private:
    void run_body();

    qvo_error record_{};
    std::mutex run_lock_;
    std::mutex state_lock_;
    bool started_ = false;   // guarded by state_lock_
    bool finished_ = false;  // guarded by state_lock_
    bool finish_due_ = false;
    bool clean_up_due_ = false;
};

operation_handle* as_operation_handle(handle_base* h);

}  // namespace kbl

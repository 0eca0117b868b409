// The common part of the operations that run on a caller's device handle
// (attach, detach): the borrowed device, its lock channel, and a second
// device handle of their own from which progress is read while the run
// uses the first.
//
// Thread safety: the run thread uses the device handle; progress queries
// (the caller's thread) use only the status handle.
#pragma once

#include <cstdint>

#include "kbl/nmx_handle.h"
#include "kbl/operation_handle.h"
#include "kbl/record.h"

namespace kbl {

enum : std::uint64_t {
    nmx_state_detached = 0,
    nmx_state_attaching = 1,
    nmx_state_attached = 2,
    nmx_state_detaching = 3,
    nmx_state_busy = 4,
    nmx_state_minimal = 5,
    nmx_state_failed = 6,
    nmx_state_shutdown = 7,
};

class nmx_device_operation : public operation_handle {
public:
    ~nmx_device_operation() override;
    // Closes the device's lock channel and releases the status handle; the
    // first failure of the two is reported.
    std::uint64_t clean_up(qvo_error* error) override;

protected:
    // `device` is the caller's: it must outlive the operation.
    explicit nmx_device_operation(handle_base* device) : device_handle_(device) {}
    // The caller's device, or null once it is no longer a device handle.
    nmx_handle* device() { return as_nmx_handle(device_handle_); }
    // 0 with the device's state record (device status, nr 21) read through
    // the status handle, made on first use; false when it cannot be read.
    bool read_status(api::state_record* status);

private:
    handle_base* device_handle_;
    nmx_handle* status_ = nullptr;  // owned; made by the first progress query
    bool status_failed_ = false;
};

}  // namespace kbl

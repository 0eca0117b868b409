// A disk as the disk stack reaches it: SCSI request blocks and device-control
// requests with host buffers, each completed through a callback with the
// request's status and byte count. child_port.h is the one over a kernel
// child device; tests put an in-memory disk behind it.
//
// Thread safety: both sends may run on many threads at once; the callback
// runs once, on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/srb.h"

namespace qvo::disk {

using port_done = void (*)(void* context, kernel::NTSTATUS status, std::uint64_t information);

class scsi_port {
public:
    virtual ~scsi_port() = default;
    virtual void send_scsi(kernel::scsi_request_block* srb, port_done done, void* context) = 0;
    virtual void send_ioctl(std::uint32_t code, void* input, std::size_t input_length, void* output,
                            std::size_t output_length, port_done done, void* context) = 0;
};

// Sends and waits; the status (and the byte count in `*information`).
kernel::NTSTATUS scsi_port_run(scsi_port& port, kernel::scsi_request_block* srb,
                               std::uint64_t* information = nullptr);
kernel::NTSTATUS scsi_port_run_ioctl(scsi_port& port, std::uint32_t code, void* input,
                                     std::size_t input_length, void* output,
                                     std::size_t output_length,
                                     std::uint64_t* information = nullptr);

}  // namespace qvo::disk

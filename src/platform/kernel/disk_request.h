// Requests that the disk stack sends to a disk's queue from inside the host:
// SCSI request blocks as internal device control, and device-control
// requests with buffers in the host's own memory (the buffered method: the
// driver retrieves them, no user copies). Each carries a completion callback
// the driver's request_complete calls, from whatever thread completes it.
//
// The queue holds requests while it is stopped and fails them with
// STATUS_NO_SUCH_DEVICE once its device is gone; queue_stop_synchronously
// also waits until every request the driver holds has completed.
//
// Thread safety: a request belongs to its sender until it is sent, then to
// the driver until it completes; the completion callback gives it back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/framework.h"
#include "platform/kernel/srb.h"

namespace qvo::kernel {

// Called once when the driver completes the request (any thread).
using disk_request_done = void (*)(request* req, void* context, NTSTATUS status,
                                   std::uint64_t information);

// A request carrying `srb` to the queue's internal device-control callback.
request* disk_request_create_scsi(scsi_request_block* srb, disk_request_done done, void* context);
// A device-control request with the given host buffers (either may be null).
request* disk_request_create_ioctl(std::uint32_t control_code, void* input,
                                   std::size_t input_length, void* output,
                                   std::size_t output_length, disk_request_done done,
                                   void* context);
// REQUIRES: the request was never sent, or its callback has run.
void disk_request_free(request* req);

// Hands the request to `dev`'s queue on the calling thread: waits while the
// queue is stopped; completes it with STATUS_NO_SUCH_DEVICE when the device
// has no queue or is going away. Returns once the driver's callback returned.
void disk_request_send(device* dev, request* req);

// Driver side. The SRB of an internal device-control request, else nullptr.
scsi_request_block* request_srb(const request* req);
// The host buffers of a device-control request: STATUS_BUFFER_TOO_SMALL when
// shorter than `minimum`, STATUS_INVALID_DEVICE_REQUEST when there is none.
NTSTATUS request_retrieve_input_buffer(request* req, std::size_t minimum, void** buffer,
                                       std::size_t* length);
NTSTATUS request_retrieve_output_buffer(request* req, std::size_t minimum, void** buffer,
                                        std::size_t* length);

// Stops the queue and waits until the driver has completed every request it
// was given.
void queue_stop_synchronously(queue* q);

}  // namespace qvo::kernel

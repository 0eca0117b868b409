#include "platform/kernel/disk_request.h"

#include "platform/kernel/framework_internal.h"

namespace qvo::kernel {

request* disk_request_create_scsi(scsi_request_block* srb, disk_request_done done, void* context) {
    auto* req = new request;
    req->internal = true;
    req->srb = srb;
    req->done = done;
    req->done_context = context;
    return req;
}

request* disk_request_create_ioctl(std::uint32_t control_code, void* input,
                                   std::size_t input_length, void* output,
                                   std::size_t output_length, disk_request_done done,
                                   void* context) {
    auto* req = new request;
    req->control_code = control_code;
    req->system_input = input;
    req->system_output = output;
    req->buffers.input_length = input ? input_length : 0;
    req->buffers.output_length = output ? output_length : 0;
    req->done = done;
    req->done_context = context;
    return req;
}

void disk_request_free(request* req) {
    delete req;
}

void disk_request_send(device* dev, request* req) {
    queue* q = dev ? dev->control_queue.get() : nullptr;
    auto callback =
        q ? (req->internal ? q->config.io_internal_device_control : q->config.io_device_control)
          : nullptr;
    if (!callback) {
        request_complete(req, q ? STATUS_INVALID_DEVICE_REQUEST : STATUS_NO_SUCH_DEVICE, 0);
        return;
    }
    req->counted_by = q;
    if (!queue_wait_started(q, &q->in_driver)) {
        req->counted_by = nullptr;
        request_complete(req, STATUS_NO_SUCH_DEVICE, 0);
        return;
    }
    callback(q, req, req->buffers.output_length, req->buffers.input_length, req->control_code);
}

void disk_request_completed(request* req) {
    // Everything the callback needs is read first: it may free the request.
    const auto done = req->done;
    void* const context = req->done_context;
    const NTSTATUS status = req->status;
    const std::uint64_t information = req->information;
    if (queue* q = req->counted_by) {
        std::lock_guard lock(q->mutex);
        if (--q->in_driver == 0) q->cv.notify_all();
    }
    done(req, context, status, information);
}

scsi_request_block* request_srb(const request* req) {
    return req->internal ? req->srb : nullptr;
}

namespace {

NTSTATUS retrieve(void* buffer, std::size_t length, std::size_t minimum, void** out,
                  std::size_t* out_length) {
    if (!buffer) return STATUS_INVALID_DEVICE_REQUEST;
    if (length < minimum) return STATUS_BUFFER_TOO_SMALL;
    *out = buffer;
    if (out_length) *out_length = length;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS request_retrieve_input_buffer(request* req, std::size_t minimum, void** buffer,
                                       std::size_t* length) {
    return retrieve(req->system_input, req->buffers.input_length, minimum, buffer, length);
}

NTSTATUS request_retrieve_output_buffer(request* req, std::size_t minimum, void** buffer,
                                        std::size_t* length) {
    return retrieve(req->system_output, req->buffers.output_length, minimum, buffer, length);
}

void queue_stop_synchronously(queue* q) {
    std::unique_lock lock(q->mutex);
    q->started = false;
    q->cv.wait(lock, [&] { return q->in_driver == 0; });
}

}  // namespace qvo::kernel

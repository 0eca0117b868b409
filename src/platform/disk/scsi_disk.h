// The disk stack's side of one disk: turns byte-addressed disk requests into
// the SCSI requests and storage requests the disk's driver takes. Reads and
// writes become READ(16) and WRITE(16) of at most the adapter's maximum
// transfer length each, all in flight at once; a flush is SYNCHRONIZE CACHE;
// a trim is a manage-data-set-attributes request over the whole sectors of
// the range; zero writes are WRITE(16)s from a shared zeroed buffer. At most
// the disk's queue depth of requests are with the driver at any time.
//
// Thread safety: submit from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>

#include "platform/disk/disk_io.h"
#include "platform/disk/scsi_port.h"

namespace qvo::disk {

// Requests with the driver at once, per disk.
inline constexpr unsigned disk_queue_depth = 128;

// The errno a failed request's status stands for.
int errno_of_status(kernel::NTSTATUS status);

class scsi_disk final : public disk_backend {
public:
    // Reads the capacity (READ CAPACITY(16)) and the adapter's maximum transfer
    // length. nullptr with `*error` when the disk does not answer.
    static std::unique_ptr<scsi_disk> open(scsi_port& port, std::string* error);

    const disk_geometry& geometry() const override { return geometry_; }
    void submit(disk_io* io) override;

private:
    struct request_set;
    struct piece;
    explicit scsi_disk(scsi_port& port) : port_(port), slots_(disk_queue_depth) {}
    void submit_transfer(disk_io* io, bool write, const std::uint8_t* source);
    void submit_trim(disk_io* io);
    void submit_flush(disk_io* io);
    static void piece_done(void* context, kernel::NTSTATUS status, std::uint64_t information);

    scsi_port& port_;
    disk_geometry geometry_;
    std::counting_semaphore<disk_queue_depth> slots_;
    std::unique_ptr<std::uint8_t, void (*)(void*)> zeroes_{nullptr, nullptr};  // max_transfer bytes
};

}  // namespace qvo::disk

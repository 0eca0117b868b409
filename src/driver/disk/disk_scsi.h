// SCSI request blocks on a disk's queue: the commands the operating
// system's disk class sends (test unit ready, inquiry, mode sense, read
// capacity, verify, synchronize cache, READ and WRITE 10/12/16) turned into
// block requests of the unit's disk, and the flush the power and shutdown
// functions ask for.
//
// Reads and writes complete asynchronously (kqvo_disk_io_complete); a
// caller buffer whose address is not a multiple of 8 travels through a
// bounce buffer.
//
// Thread safety: requests arrive in parallel at passive level; completions
// come from the block layer's completion context.
#pragma once

#include <cstdint>

#include "driver/disk/kqvo_disk.h"
#include "platform/kernel/srb.h"

namespace qvo::driver {

// The disk queue's internal device-control callback.
void kqvo_disk_scsi(qvo::kernel::queue* q, qvo::kernel::request* req, std::size_t output_length,
                    std::size_t input_length, std::uint32_t control_code);

// One SCSI command: its status (STATUS_PENDING when the completion follows),
// with the bytes of data returned in `*out_bytes`.
qvo::kernel::NTSTATUS kqvo_disk_execute_cdb(kqvo_disk* disk, qvo::kernel::request* req,
                                            qvo::kernel::scsi_request_block* srb,
                                            std::uint32_t* out_bytes);

// A synchronous flush through the block layer: STATUS_SUCCESS, else
// STATUS_UNSUCCESSFUL (no block device, no request, or the flush failed).
qvo::kernel::NTSTATUS kqvo_disk_flush(kqvo_disk* disk);

// The SRB status of a command's result.
std::uint8_t kqvo_disk_srb_status(qvo::kernel::NTSTATUS status);

}  // namespace qvo::driver

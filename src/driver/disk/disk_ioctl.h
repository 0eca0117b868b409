// Device-control requests on a disk's queue: SCSI address, geometry and
// media types, storage properties, trim (manage data set attributes) and
// the requests the disk answers with a fixed status.
//
// Thread safety: requests arrive in parallel at passive level.
#pragma once

#include <cstdint>

#include "driver/disk/kqvo_disk.h"

namespace qvo::driver {

void kqvo_disk_ioctl(qvo::kernel::queue* q, qvo::kernel::request* req, std::size_t output_length,
                     std::size_t input_length, std::uint32_t control_code);

// The 24-byte disk geometry of a disk (cylinders, media type 12, tracks per
// cylinder, sectors per track, bytes per sector), chosen by capacity.
void kqvo_disk_geometry(const kqvo_disk* disk, std::uint8_t out[24]);

// The SCSI path id of every disk (WIN_SCSI_BUS_ID, copied at device add).
extern std::uint8_t kqvo_disk_scsi_path_id;

}  // namespace qvo::driver

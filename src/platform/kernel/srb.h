// SCSI request blocks: how the operating system's disk stack hands a SCSI
// command to a disk's driver, as an internal device-control request on the
// disk's queue (disk_request.h). The stand-in of the disk stack
// (src/platform/disk/) builds them; the driver's disk request handler
// executes them and fills in the SRB status.
//
// Thread safety: an SRB belongs to its request until the request completes.
#pragma once

#include <cstdint>

namespace qvo::kernel {

struct mdl;

// SRB functions.
inline constexpr std::uint8_t SRB_FUNCTION_EXECUTE_SCSI = 0x00;
inline constexpr std::uint8_t SRB_FUNCTION_CLAIM_DEVICE = 0x01;
inline constexpr std::uint8_t SRB_FUNCTION_RELEASE_DEVICE = 0x06;
inline constexpr std::uint8_t SRB_FUNCTION_SHUTDOWN = 0x07;
inline constexpr std::uint8_t SRB_FUNCTION_FLUSH = 0x08;

// SRB status values the driver sets.
inline constexpr std::uint8_t SRB_STATUS_PENDING = 0x00;
inline constexpr std::uint8_t SRB_STATUS_SUCCESS = 0x01;
inline constexpr std::uint8_t SRB_STATUS_ERROR = 0x04;
inline constexpr std::uint8_t SRB_STATUS_INVALID_REQUEST = 0x06;
inline constexpr std::uint8_t SRB_STATUS_NO_DEVICE = 0x08;
inline constexpr std::uint8_t SRB_STATUS_DATA_OVERRUN = 0x12;
inline constexpr std::uint8_t SRB_STATUS_INVALID_BLOCK_LENGTH = 0x15;

// SCSI operation codes the disk stack sends.
inline constexpr std::uint8_t SCSIOP_TEST_UNIT_READY = 0x00;
inline constexpr std::uint8_t SCSIOP_INQUIRY = 0x12;
inline constexpr std::uint8_t SCSIOP_MODE_SENSE = 0x1A;
inline constexpr std::uint8_t SCSIOP_READ_CAPACITY = 0x25;
inline constexpr std::uint8_t SCSIOP_READ = 0x28;
inline constexpr std::uint8_t SCSIOP_WRITE = 0x2A;
inline constexpr std::uint8_t SCSIOP_VERIFY = 0x2F;
inline constexpr std::uint8_t SCSIOP_SYNCHRONIZE_CACHE = 0x35;
inline constexpr std::uint8_t SCSIOP_READ16 = 0x88;
inline constexpr std::uint8_t SCSIOP_WRITE16 = 0x8A;
inline constexpr std::uint8_t SCSIOP_SERVICE_ACTION_IN16 = 0x9E;
inline constexpr std::uint8_t SCSIOP_READ12 = 0xA8;
inline constexpr std::uint8_t SCSIOP_WRITE12 = 0xAA;
inline constexpr std::uint8_t SERVICE_ACTION_READ_CAPACITY16 = 0x10;

struct scsi_request_block {
    std::uint16_t length = sizeof(scsi_request_block);
    std::uint8_t function = SRB_FUNCTION_EXECUTE_SCSI;
    std::uint8_t srb_status = SRB_STATUS_PENDING;
    std::uint8_t scsi_status = 0;
    std::uint8_t path_id = 0;
    std::uint8_t target_id = 0;
    std::uint8_t lun = 0;
    std::uint8_t cdb_length = 0;
    std::uint32_t data_transfer_length = 0;  // bytes; the driver may lower it
    void* data_buffer = nullptr;             // the caller's buffer (or, for claim, the device)
    const mdl* data_mdl = nullptr;           // the same buffer as pages
    std::uint8_t cdb[16] = {};
};

}  // namespace qvo::kernel

#include "driver/disk/disk_scsi.h"

#include <algorithm>
#include <cstring>

#include "driver/block/bdev_disk.h"
#include "driver/block/kqvo_bio.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/disk_request.h"

namespace qvo::driver {

namespace k = qvo::kernel;

namespace {

constexpr k::NTSTATUS STATUS_SRB_NO_DEVICE = k::nt(0xC021000B);

std::uint64_t get_be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

void put_be(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Copies an answer into the SRB's buffer, as much as it holds.
std::uint32_t answer(k::scsi_request_block* srb, const std::uint8_t* data, std::uint32_t length) {
    const std::uint32_t n = std::min(length, srb->data_transfer_length);
    if (n && srb->data_buffer) std::memcpy(srb->data_buffer, data, n);
    return n;
}

// What a read or write carries from submission to completion.
struct disk_io_context {
    k::request* req = nullptr;
    k::scsi_request_block* srb = nullptr;
    void* bounce = nullptr;
    void* caller = nullptr;
    std::uint32_t length = 0;
    bool read = false;
};

void kqvo_disk_io_complete(kqvo_bio* bio, std::uint64_t bytes, int status) {
    auto* io = static_cast<disk_io_context*>(bio->callback_ctx);
    if (io->bounce) {
        if (io->read && status == 0) std::memcpy(io->caller, io->bounce, io->length);
        kqvo_free(io->bounce);
    }
    const k::NTSTATUS result = kqvo_errno_to_ntstatus(status, nullptr, false);
    io->srb->srb_status = status == 0    ? k::SRB_STATUS_SUCCESS
                          : status == -6 ? k::SRB_STATUS_NO_DEVICE
                                         : k::SRB_STATUS_INVALID_REQUEST;
    k::request* req = io->req;
    delete io;
    k::request_complete(req, result, status == 0 ? bytes : 0);
}

k::NTSTATUS read_write(kqvo_disk* disk, k::request* req, k::scsi_request_block* srb) {
    const std::uint8_t op = srb->cdb[0];
    const bool read = (op & 0xF) == 8;
    const bool long_cdb = op == k::SCSIOP_READ16 || op == k::SCSIOP_WRITE16;
    const std::uint64_t lba = get_be(srb->cdb + 2, long_cdb ? 8 : 4);
    const std::uint32_t length = srb->data_transfer_length;
    // The sum is checked without overflow: an LBA past the disk fails too.
    if (lba > disk->sectors || lba * disk->sector_size > disk->capacity ||
        length > disk->capacity - lba * disk->sector_size)
        return k::STATUS_INVALID_BLOCK_LENGTH;
    bdev_disk* bdev = kqvo_disk_block_device(disk);
    kqvo_bio* bio = nullptr;
    if (!bdev || bdev_ioctx_alloc(bdev->pool, bdev, &bio) != 0) return k::STATUS_DEVICE_NOT_READY;

    auto* io = new disk_io_context;
    io->req = req;
    io->srb = srb;
    io->caller = srb->data_buffer;
    io->length = length;
    io->read = read;
    void* data = srb->data_buffer;
    if (reinterpret_cast<std::uintptr_t>(data) % 8 != 0 && length) {
        io->bounce = kqvo_malloc_tagged(length, KQVO_TAG_BOUNCE);
        if (!io->bounce) {
            delete io;
            bdev_bio_release(bio);
            return k::STATUS_INVALID_PARAMETER;
        }
        if (!read) std::memcpy(io->bounce, data, length);
        data = io->bounce;
    }
    bio->address = lba * disk->sector_size / disk->block_size;
    bio->length = length / disk->block_size;
    bio->command = read ? KQVO_BIO_CMD_READ : KQVO_BIO_CMD_WRITE;
    bio->callback = kqvo_disk_io_complete;
    bio->callback_ctx = io;
    if (length && kqvo_bio_map_buffer(bio, data, length) != 0) {
        kqvo_free(io->bounce);
        delete io;
        bdev_bio_release(bio);
        return k::STATUS_INSUFFICIENT_RESOURCES;
    }
    const int submitted = bdev_submit_bio(bio);
    if (submitted == -28 || submitted == -16)
        bdev_bio_complete(bio, bio->status ? bio->status : submitted);
    return k::STATUS_PENDING;
}

bool block_device_ready(kqvo_disk* disk) {
    return kqvo_disk_block_device(disk) != nullptr;
}

}  // namespace

std::uint8_t kqvo_disk_srb_status(k::NTSTATUS status) {
    if (status == k::STATUS_SUCCESS) return k::SRB_STATUS_SUCCESS;
    if (status == k::STATUS_INVALID_BLOCK_LENGTH) return k::SRB_STATUS_INVALID_BLOCK_LENGTH;
    if (status == k::STATUS_NO_SUCH_DEVICE || status == STATUS_SRB_NO_DEVICE)
        return k::SRB_STATUS_NO_DEVICE;
    return k::SRB_STATUS_INVALID_REQUEST;
}

k::NTSTATUS kqvo_disk_flush(kqvo_disk* disk) {
    bdev_disk* bdev = kqvo_disk_block_device(disk);
    kqvo_bio* bio = nullptr;
    if (!bdev || bdev_ioctx_alloc(bdev->pool, bdev, &bio) != 0) return k::STATUS_UNSUCCESSFUL;
    bio->command = KQVO_BIO_CMD_FLUSH;
    bio->flags |= KQVO_BIO_SYNC;
    bio->length = 0;
    const int submitted = bdev_submit_bio(bio);
    if (submitted == -28 || submitted == -16)
        bdev_bio_complete(bio, bio->status ? bio->status : submitted);
    const int status = bdev_bio_wait(bio);
    bdev_bio_release(bio);
    return status == 0 ? k::STATUS_SUCCESS : k::STATUS_UNSUCCESSFUL;
}

k::NTSTATUS kqvo_disk_execute_cdb(kqvo_disk* disk, k::request* req, k::scsi_request_block* srb,
                                  std::uint32_t* out_bytes) {
    *out_bytes = 0;
    const std::uint8_t* cdb = srb->cdb;
    switch (cdb[0]) {
        case k::SCSIOP_TEST_UNIT_READY:
        case k::SCSIOP_INQUIRY: return k::STATUS_SUCCESS;
        case k::SCSIOP_MODE_SENSE: {
            const std::uint8_t header[4] = {4, 0, 0, 0};
            *out_bytes = answer(srb, header, sizeof header);
            return k::STATUS_SUCCESS;
        }
        case k::SCSIOP_READ_CAPACITY: {
            std::uint8_t data[8];
            const std::uint64_t last = disk->sectors - 1;
            put_be(data, last > 0xFFFFFFFFu ? 0xFFFFFFFFu : last, 4);
            put_be(data + 4, disk->sector_size, 4);
            *out_bytes = answer(srb, data, sizeof data);
            return k::STATUS_SUCCESS;
        }
        case k::SCSIOP_SERVICE_ACTION_IN16: {
            std::uint8_t data[12];
            put_be(data, disk->sectors - 1, 8);
            put_be(data + 8, disk->sector_size, 4);
            *out_bytes = answer(srb, data, sizeof data);
            return k::STATUS_SUCCESS;
        }
        case k::SCSIOP_VERIFY: {
            const std::uint64_t end = get_be(cdb + 2, 4) + get_be(cdb + 7, 2);
            return end > (disk->sectors & 0xFFFFFFFFu) ? k::STATUS_INVALID_BLOCK_LENGTH
                                                       : k::STATUS_SUCCESS;
        }
        case k::SCSIOP_SYNCHRONIZE_CACHE:
            return block_device_ready(disk) ? kqvo_disk_flush(disk) : k::STATUS_DEVICE_NOT_READY;
        case k::SCSIOP_READ:
        case k::SCSIOP_WRITE:
        case k::SCSIOP_READ12:
        case k::SCSIOP_WRITE12:
        case k::SCSIOP_READ16:
        case k::SCSIOP_WRITE16: return read_write(disk, req, srb);
        default: return k::STATUS_INVALID_DEVICE_REQUEST;
    }
}

void kqvo_disk_scsi(k::queue* q, k::request* req, std::size_t, std::size_t, std::uint32_t) {
    kqvo_disk* disk = kqvo_disk_of(k::queue_device(q));
    k::scsi_request_block* srb = k::request_srb(req);
    if (!srb) {
        k::request_complete(req, k::STATUS_INVALID_PARAMETER, 0);
        return;
    }
    k::NTSTATUS status = k::STATUS_INVALID_DEVICE_REQUEST;
    std::uint32_t bytes = 0;
    switch (srb->function) {
        case k::SRB_FUNCTION_EXECUTE_SCSI:
            status = kqvo_disk_execute_cdb(disk, req, srb, &bytes);
            if (status == k::STATUS_PENDING) return;
            srb->data_transfer_length = bytes;
            break;
        case k::SRB_FUNCTION_CLAIM_DEVICE:
            srb->data_buffer = disk->child;
            status = disk->child ? k::STATUS_SUCCESS : k::STATUS_UNSUCCESSFUL;
            break;
        case k::SRB_FUNCTION_RELEASE_DEVICE:
        case k::SRB_FUNCTION_SHUTDOWN:
        case k::SRB_FUNCTION_FLUSH:
            status = block_device_ready(disk) ? kqvo_disk_flush(disk) : k::STATUS_DEVICE_NOT_READY;
            break;
        default: break;
    }
    srb->srb_status = kqvo_disk_srb_status(status);
    k::request_complete(req, status, bytes);
}

}  // namespace qvo::driver

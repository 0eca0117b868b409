// Synchronous read, write and trim over the block request path.
#include "driver/block/bdev_sync.h"

#include "driver/block/bdev_disk.h"

namespace qvo::driver {

namespace {

// Submits and, when asked, waits; a chain the path handed back is completed
// here with its status.
int submit(kqvo_bio* bio, bool wait) {
    const int rc = bdev_submit_bio(bio);
    if ((rc == -28 || rc == -16) && bio->executing_disk == bio->issuing_disk)
        bdev_bio_complete(bio, bio->status);
    if (!wait) return 0;
    const int status = bdev_bio_wait(bio);
    bdev_bio_release(bio);
    return status;
}

int data_request(bdev_disk* disk, std::uint8_t command, std::uint64_t address, std::uint64_t count,
                 const void* buffer) {
    kqvo_bio* bio;
    if (bdev_ioctx_alloc(disk->pool, disk, &bio) != 0) return -12;
    bio->command = command;
    bio->flags = KQVO_BIO_SYNC;
    bio->address = address;
    bio->length = count;
    const std::uint64_t bytes = count * disk->sector_size;
    if (int rc = bytes > 0xFFFFFFFFull
                     ? -7
                     : kqvo_bio_map_buffer(bio, buffer, static_cast<std::uint32_t>(bytes));
        rc != 0) {
        bdev_bio_release(bio);
        return rc;
    }
    return submit(bio, true);
}

}  // namespace

int bdev_read_sync(bdev_disk* disk, std::uint64_t address, std::uint64_t count, void* buffer) {
    return data_request(disk, KQVO_BIO_CMD_READ, address, count, buffer);
}

int bdev_write_sync(bdev_disk* disk, std::uint64_t address, std::uint64_t count,
                    const void* buffer) {
    return data_request(disk, KQVO_BIO_CMD_WRITE, address, count, buffer);
}

int bdev_trim_sync(bdev_disk* disk, std::uint64_t address, std::uint64_t count,
                   std::uint64_t cookie, bool wait) {
    kqvo_bio* bio;
    if (bdev_ioctx_alloc(disk->pool, disk, &bio) != 0) return -12;
    bio->command = KQVO_BIO_CMD_TRIM;
    bio->flags = wait ? KQVO_BIO_SYNC : 0;
    bio->address = address;
    bio->length = count;
    bio->trim_cookie = cookie;
    return submit(bio, wait);
}

}  // namespace qvo::driver

// What the NBD server asks of a disk: byte-addressed reads, writes, flushes,
// trims and zero writes, completed asynchronously with an errno.
//
// Thread safety: submit may be called from many threads at once; `done` runs
// once per request on whatever thread finished it, and must not block.
#pragma once

#include <cstdint>

namespace qvo::disk {

enum class disk_op : std::uint8_t { read, write, flush, trim, write_zeroes };

struct disk_io {
    disk_op op = disk_op::read;
    std::uint64_t offset = 0;  // bytes; a multiple of the block size
    std::uint64_t length = 0;  // bytes; a multiple of the block size (trim: any)
    std::uint8_t* data = nullptr;
    // 0 or a positive errno.
    void (*done)(disk_io* io, int error) = nullptr;
    void* context = nullptr;
};

struct disk_geometry {
    std::uint64_t size_bytes = 0;
    std::uint32_t block_size = 512;
    std::uint32_t max_transfer = 0x20000;  // bytes one request of the disk carries
};

class disk_backend {
public:
    virtual ~disk_backend() = default;
    virtual const disk_geometry& geometry() const = 0;
    // REQUIRES: the range lies inside the disk. May block while the disk's
    // queue depth is reached or its queue is stopped.
    virtual void submit(disk_io* io) = 0;
};

// Submits `io` and waits for it; the errno.
int disk_io_run(disk_backend& backend, disk_io io);

}  // namespace qvo::disk

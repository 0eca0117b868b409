#include "platform/disk/nbd_session.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/disk/nbd_wire.h"

namespace qvo::disk::nbd {

namespace {

std::uint8_t* alloc_buffer(std::uint64_t length) {
    if (length == 0) return nullptr;
    return static_cast<std::uint8_t*>(std::aligned_alloc(4096, (length + 4095) / 4096 * 4096));
}

struct session;

// One request from its header to its reply.
struct pending {
    session* owner = nullptr;
    std::uint64_t cookie = 0;
    std::uint16_t command = 0;
    bool flush_after = false;
    std::uint64_t length = 0;  // bytes of buffer held
    std::uint8_t* buffer = nullptr;
    int error = 0;
    disk_io io;
    ~pending() { std::free(buffer); }
};

struct session {
    int fd = -1;
    nbd_export* ex = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<pending*> finished;  // protected by mutex
    unsigned in_flight = 0;         // protected by mutex
    std::uint64_t bytes = 0;        // protected by mutex
    bool reading_done = false;      // protected by mutex

    void finish(pending* p, int error) {
        p->error = error;
        std::lock_guard lock(mutex);
        finished.push_back(p);
        cv.notify_all();
    }

    void writer();
    void read_loop();
    int check(std::uint16_t command, std::uint16_t flags, std::uint64_t offset,
              std::uint64_t length) const;
    void start(pending* p, std::uint64_t offset, std::uint16_t flags);
    int partial_read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out);
    int partial_write(std::uint64_t offset, std::uint64_t length, const std::uint8_t* data);
};

void io_done(disk_io* io, int error) {
    auto* p = static_cast<pending*>(io->context);
    p->owner->finish(p, error);
}

void session::writer() {
    bool broken = false;
    for (;;) {
        pending* p = nullptr;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return !finished.empty() || (reading_done && in_flight == 0); });
            if (finished.empty()) return;
            p = finished.front();
            finished.pop_front();
        }
        if (p->flush_after && p->error == 0) {
            disk_io flush;
            flush.op = disk_op::flush;
            p->error = disk_io_run(*ex->disk, flush);
        }
        if (!broken) {
            std::uint8_t reply[simple_reply_size];
            put32(reply, simple_reply_magic);
            put32(reply + 4, static_cast<std::uint32_t>(p->error));
            put64(reply + 8, p->cookie);
            const bool with_data = p->command == cmd_read && p->error == 0 && p->length;
            if (!write_full(fd, reply, sizeof reply) ||
                (with_data && !write_full(fd, p->buffer, p->length))) {
                // The peer is gone: stop the reader; what is in flight still drains.
                broken = true;
                shutdown(fd, SHUT_RDWR);
            }
        }
        std::lock_guard lock(mutex);
        --in_flight;
        bytes -= p->length;
        delete p;
        cv.notify_all();
    }
}

int session::check(std::uint16_t command, std::uint16_t flags, std::uint64_t offset,
                   std::uint64_t length) const {
    const std::uint64_t size = ex->info.size;
    const bool past_end = offset > size || length > size - offset;
    switch (command) {
        case cmd_read:
            if (flags & ~cmd_flag_fua) return EINVAL;
            return past_end || length > max_payload ? EINVAL : 0;
        case cmd_write:
            if (flags & ~cmd_flag_fua) return EINVAL;
            return past_end ? ENOSPC : 0;
        case cmd_write_zeroes:
            if (flags & ~(cmd_flag_fua | cmd_flag_no_hole)) return EINVAL;
            return past_end ? ENOSPC : 0;
        case cmd_trim:
            if (flags & ~cmd_flag_fua) return EINVAL;
            return past_end ? EINVAL : 0;
        case cmd_flush: return flags & ~cmd_flag_fua ? EINVAL : 0;
        default: return EINVAL;
    }
}

int session::partial_read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) {
    const std::uint64_t block = ex->disk->geometry().block_size;
    const std::uint64_t first = offset / block * block;
    const std::uint64_t end = (offset + length + block - 1) / block * block;
    std::unique_ptr<std::uint8_t, void (*)(void*)> whole(alloc_buffer(end - first), std::free);
    if (!whole) return ENOMEM;
    disk_io io;
    io.op = disk_op::read;
    io.offset = first;
    io.length = end - first;
    io.data = whole.get();
    const int error = disk_io_run(*ex->disk, io);
    if (error == 0) std::memcpy(out, whole.get() + (offset - first), length);
    return error;
}

// Edge blocks by read-modify-write, the whole blocks between straight from
// `data` (null: zeroes).
int session::partial_write(std::uint64_t offset, std::uint64_t length, const std::uint8_t* data) {
    const std::uint64_t block = ex->disk->geometry().block_size;
    const std::uint64_t end = offset + length;
    const std::uint64_t inner_first = (offset + block - 1) / block * block;
    const std::uint64_t inner_end = std::max(end / block * block, inner_first);
    std::lock_guard lock(ex->partial_writes);
    std::unique_ptr<std::uint8_t, void (*)(void*)> edge(alloc_buffer(block), std::free);
    if (!edge) return ENOMEM;
    std::uint64_t edges[2] = {offset / block * block, (end - 1) / block * block};
    const int edge_count = edges[0] == edges[1] ? 1 : 2;
    for (int i = 0; i < edge_count; ++i) {
        const std::uint64_t at = edges[i];
        if (at >= inner_first && at + block <= inner_end) continue;  // a whole block
        disk_io io;
        io.op = disk_op::read;
        io.offset = at;
        io.length = block;
        io.data = edge.get();
        if (const int error = disk_io_run(*ex->disk, io)) return error;
        const std::uint64_t from = std::max(offset, at), to = std::min(end, at + block);
        if (data)
            std::memcpy(edge.get() + (from - at), data + (from - offset), to - from);
        else
            std::memset(edge.get() + (from - at), 0, to - from);
        io.op = disk_op::write;
        if (const int error = disk_io_run(*ex->disk, io)) return error;
    }
    if (inner_end > inner_first) {
        disk_io io;
        io.op = data ? disk_op::write : disk_op::write_zeroes;
        io.offset = inner_first;
        io.length = inner_end - inner_first;
        io.data = data ? const_cast<std::uint8_t*>(data + (inner_first - offset)) : nullptr;
        return disk_io_run(*ex->disk, io);
    }
    return 0;
}

void session::start(pending* p, std::uint64_t offset, std::uint16_t flags) {
    const std::uint64_t block = ex->disk->geometry().block_size;
    const std::uint64_t length = p->io.length;
    p->flush_after = (flags & cmd_flag_fua) && p->command != cmd_read && p->command != cmd_flush;
    if (length == 0 && p->command != cmd_flush) {
        finish(p, 0);
        return;
    }
    const bool whole = offset % block == 0 && length % block == 0;
    p->io.offset = offset;
    p->io.done = io_done;
    p->io.context = p;
    switch (p->command) {
        case cmd_read:
            if (!whole) return finish(p, partial_read(offset, length, p->buffer));
            p->io.op = disk_op::read;
            break;
        case cmd_write:
            if (!whole) return finish(p, partial_write(offset, length, p->buffer));
            p->io.op = disk_op::write;
            break;
        case cmd_write_zeroes:
            if (!whole) return finish(p, partial_write(offset, length, nullptr));
            p->io.op = disk_op::write_zeroes;
            break;
        case cmd_trim: p->io.op = disk_op::trim; break;
        case cmd_flush:
            p->io.op = disk_op::flush;
            p->io.length = 0;
            break;
    }
    p->io.data = p->buffer;
    ex->disk->submit(&p->io);
}

void session::read_loop() {
    for (;;) {
        std::uint8_t header[request_size];
        if (!read_full(fd, header, sizeof header) || get32(header) != request_magic) return;
        const std::uint16_t flags = get16(header + 4);
        const std::uint16_t command = get16(header + 6);
        const std::uint64_t cookie = get64(header + 8);
        const std::uint64_t offset = get64(header + 16);
        const std::uint32_t length = get32(header + 24);
        if (command == cmd_disc) return;
        // A payload too large to take would leave the stream unreadable.
        if (command == cmd_write && length > max_payload) return;
        const bool with_buffer = command == cmd_read || command == cmd_write;
        const std::uint64_t buffer_length = with_buffer ? length : 0;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] {
                return in_flight == 0 || (in_flight < session_queue_depth &&
                                          bytes + buffer_length <= session_bytes_in_flight);
            });
            ++in_flight;
            bytes += buffer_length;
        }
        auto* p = new pending;
        p->owner = this;
        p->cookie = cookie;
        p->command = command;
        p->length = buffer_length;
        p->io.length = length;
        int error = command == cmd_read && length > max_payload ? EINVAL : 0;
        if (!error && buffer_length) {
            p->buffer = alloc_buffer(buffer_length);
            if (!p->buffer) error = ENOMEM;
        }
        if (command == cmd_write) {
            // The payload is read whatever the verdict, to stay in step.
            const bool read = p->buffer ? read_full(fd, p->buffer, length) : skip(fd, length);
            if (!read) {
                finish(p, EIO);  // released with the others; never submitted
                return;
            }
        }
        if (!error) error = check(command, flags, offset, length);
        if (error) {
            finish(p, error);
            continue;
        }
        start(p, offset, flags);
    }
}

}  // namespace

void serve_transmission(int fd, nbd_export& ex) {
    session s;
    s.fd = fd;
    s.ex = &ex;
    std::thread writer([&s] { s.writer(); });
    s.read_loop();
    {
        std::lock_guard lock(s.mutex);
        s.reading_done = true;
        s.cv.notify_all();
    }
    writer.join();
}

export_info export_info_of(const std::string& name, const disk_geometry& geometry) {
    export_info info;
    info.name = name;
    info.size = geometry.size_bytes;
    info.transmission_flags = tflag_has_flags | tflag_send_flush | tflag_send_fua |
                              tflag_send_trim | tflag_send_write_zeroes;
    info.min_block = geometry.block_size;
    info.preferred_block = std::max<std::uint32_t>(4096, geometry.block_size);
    info.max_block = max_payload;
    return info;
}

}  // namespace qvo::disk::nbd

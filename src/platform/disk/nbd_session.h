// The transmission phase of one NBD connection over a disk.
//
// The connection's thread reads requests and submits them to the disk at
// once, up to session_queue_depth requests (and session_bytes_in_flight
// bytes of buffers) in flight; a writer thread sends each reply when its
// request finishes, so replies go out in completion order, matched by
// cookie. Requests past the disk's end get EINVAL (reads, trims) or ENOSPC
// (writes, zero writes); unknown commands and flags get EINVAL. A bad request
// magic, a write whose payload exceeds max_payload, a peer that goes away or
// NBD_CMD_DISC ends the connection after every request in flight finished;
// nothing of a half-read write reaches the disk.
//
// Byte ranges that are not whole blocks are read whole-block and written by
// read-modify-write of their edge blocks, one such write at a time per disk.
// A write or zero write with FUA is followed by a flush before its reply.
//
// Thread safety: one connection per call; many connections may share a disk.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/disk/disk_io.h"
#include "platform/disk/nbd_handshake.h"

namespace qvo::disk::nbd {

inline constexpr unsigned session_queue_depth = 128;
inline constexpr std::uint64_t session_bytes_in_flight = 64u << 20;

// One disk as its NBD export: the disk, what the handshake tells, and the
// lock of partial-block writes.
struct nbd_export {
    disk_backend* disk = nullptr;
    export_info info;
    std::mutex partial_writes;
};

// Serves requests on `fd` until the connection ends; returns once nothing of
// it is in flight. The caller closes `fd`.
void serve_transmission(int fd, nbd_export& ex);

// The transmission flags and block sizes of a disk.
export_info export_info_of(const std::string& name, const disk_geometry& geometry);

}  // namespace qvo::disk::nbd

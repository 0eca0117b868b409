// One disk served as an NBD export on a Unix socket: each accepted peer
// (root or the host's own user; anyone else is disconnected at once) gets a
// thread that runs the handshake and then the transmission phase. A peer
// that misbehaves loses its own connection only.
//
// Thread safety: open and the destructor on one thread; connections run on
// their own threads.
#pragma once

#include <memory>
#include <string>

#include "platform/disk/nbd_session.h"
#include "platform/kernel/unix_socket.h"

namespace qvo::disk {

class nbd_server {
public:
    // Serves `disk` as export `name` on the socket `path` (owner-only).
    // The status of unix_socket_listen when the socket cannot be made.
    static kernel::NTSTATUS open(const std::string& path, const std::string& name,
                                 disk_backend* disk, std::unique_ptr<nbd_server>* out);
    // Stops accepting, ends every connection (requests in flight finish
    // first), removes the socket.
    ~nbd_server() = default;
    nbd_server(const nbd_server&) = delete;
    nbd_server& operator=(const nbd_server&) = delete;

private:
    nbd_server() = default;
    void serve(int fd);

    nbd::nbd_export export_;
    std::unique_ptr<kernel::unix_socket_server> socket_;  // last: its threads use export_
};

}  // namespace qvo::disk

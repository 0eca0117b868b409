#include "platform/disk/nbd_server.h"

namespace qvo::disk {

namespace k = qvo::kernel;

k::NTSTATUS nbd_server::open(const std::string& path, const std::string& name, disk_backend* disk,
                             std::unique_ptr<nbd_server>* out) {
    std::unique_ptr<nbd_server> server(new nbd_server);
    server->export_.disk = disk;
    server->export_.info = nbd::export_info_of(name, disk->geometry());
    const k::NTSTATUS status = k::unix_socket_server::open(
        path, nullptr, [s = server.get()](int fd) { s->serve(fd); }, &server->socket_);
    if (!k::nt_success(status)) return status;
    *out = std::move(server);
    return k::STATUS_SUCCESS;
}

void nbd_server::serve(int fd) {
    ucred cred{};
    if (k::unix_peer_allowed(fd, &cred) &&
        nbd::handshake(fd, export_.info) == nbd::handshake_result::transmission)
        nbd::serve_transmission(fd, export_);
}

}  // namespace qvo::disk

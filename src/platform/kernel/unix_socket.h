// Listening Unix sockets in the device folder and the check of their peers,
// shared by the control devices and the disk exports.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/ntstatus.h"

namespace qvo::kernel {

// Binds an owner-only (0600) socket at `path` and listens. A socket left by a
// host that stopped without removing it is replaced. STATUS_OBJECT_NAME_INVALID
// when the path is too long for a socket, STATUS_OBJECT_NAME_COLLISION when a
// live server answers there or a non-socket file is in the way,
// STATUS_INSUFFICIENT_RESOURCES when the socket cannot be made.
NTSTATUS unix_socket_listen(const std::string& path, int* out_fd);

// Whether the peer of a connected socket is root or the host's own user;
// `*cred` gets its credentials when known.
bool unix_peer_allowed(int fd, ucred* cred);

// How long an acceptor rests when accept fails for want of descriptors.
inline constexpr int accept_backoff_ms = 100;

// A listening socket with one thread per accepted connection. `admit` runs
// on the acceptor with the number of connections already open and may refuse
// one (it then writes any answer and the socket is closed); `serve` runs on
// the connection's own thread, and the socket is closed when it returns.
// Threads of ended connections are joined as new ones arrive.
class unix_socket_server {
public:
    using admit_fn = std::function<bool(int fd, std::size_t open_connections)>;
    using serve_fn = std::function<void(int fd)>;
    // The status of unix_socket_listen when the socket cannot be made.
    static NTSTATUS open(const std::string& path, admit_fn admit, serve_fn serve,
                         std::unique_ptr<unix_socket_server>* out);
    // Stops accepting, shuts every connection down (its serve returns once
    // what it was doing ends), joins all threads and removes the socket.
    ~unix_socket_server();
    unix_socket_server(const unix_socket_server&) = delete;
    unix_socket_server& operator=(const unix_socket_server&) = delete;

private:
    unix_socket_server() = default;
    void accept_loop();
    void run(int fd);
    // REQUIRES: mutex_ held.
    void reap_finished();

    std::string path_;
    admit_fn admit_;
    serve_fn serve_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex mutex_;
    std::set<int> open_fds_;                 // protected by mutex_
    std::vector<std::thread> connections_;   // protected by mutex_
    std::vector<std::thread::id> finished_;  // protected by mutex_
    bool stopping_ = false;                  // protected by mutex_
};

}  // namespace qvo::kernel

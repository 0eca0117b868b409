#include "platform/kernel/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvo::kernel {

namespace {

bool fill_address(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a server answers on `path` now.
bool someone_listens(const sockaddr_un& addr) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool live = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return live;
}

}  // namespace

NTSTATUS unix_socket_listen(const std::string& path, int* out_fd) {
    sockaddr_un addr;
    if (!fill_address(path, &addr)) return STATUS_OBJECT_NAME_INVALID;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || someone_listens(addr)) return STATUS_OBJECT_NAME_COLLISION;
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
    // Owner-only from the start: the umask covers the window before chmod.
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bind_errno = errno;
    umask(old_mask);
    if (bound != 0) {
        close(fd);
        return bind_errno == EADDRINUSE ? STATUS_OBJECT_NAME_COLLISION
                                        : STATUS_INSUFFICIENT_RESOURCES;
    }
    chmod(path.c_str(), 0600);
    if (listen(fd, 64) != 0) {
        unlink(path.c_str());
        close(fd);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *out_fd = fd;
    return STATUS_SUCCESS;
}

bool unix_peer_allowed(int fd, ucred* cred) {
    socklen_t len = sizeof *cred;
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0;
    return known && (cred->uid == 0 || cred->uid == geteuid());
}

NTSTATUS unix_socket_server::open(const std::string& path, admit_fn admit, serve_fn serve,
                                  std::unique_ptr<unix_socket_server>* out) {
    std::unique_ptr<unix_socket_server> server(new unix_socket_server);
    server->path_ = path;
    server->admit_ = std::move(admit);
    server->serve_ = std::move(serve);
    if (pipe2(server->wake_pipe_, O_CLOEXEC) != 0) return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = unix_socket_listen(path, &server->listen_fd_);
    if (!nt_success(status)) return status;
    server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
    *out = std::move(server);
    return STATUS_SUCCESS;
}

unix_socket_server::~unix_socket_server() {
    if (acceptor_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // Wake readers blocked on their peers and writers blocked on a
            // peer that stopped reading; work in progress still completes.
            for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
        }
        const char byte = 0;
        (void)!write(wake_pipe_[1], &byte, 1);
        acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(connections_);
        }
        for (auto& t : threads) t.join();
        unlink(path_.c_str());
    }
    if (listen_fd_ >= 0) close(listen_fd_);
    for (int fd : wake_pipe_)
        if (fd >= 0) close(fd);
}

void unix_socket_server::accept_loop() {
    int timeout_ms = -1;
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        // While out of descriptors, wait for the wake pipe alone for a while:
        // the pending connection would wake the poll at once and spin.
        const int polled = poll(timeout_ms < 0 ? fds : fds + 1, timeout_ms < 0 ? 2 : 1, timeout_ms);
        if (polled < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (timeout_ms >= 0) {
            timeout_ms = -1;
            continue;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                timeout_ms = accept_backoff_ms;
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            close(fd);
            return;
        }
        reap_finished();
        if (admit_ && !admit_(fd, open_fds_.size())) {
            close(fd);
            continue;
        }
        open_fds_.insert(fd);
        connections_.emplace_back([this, fd] { run(fd); });
    }
}

void unix_socket_server::run(int fd) {
    serve_(fd);
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
    close(fd);
    finished_.push_back(std::this_thread::get_id());
}

void unix_socket_server::reap_finished() {
    for (const auto id : finished_) {
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const std::thread& t) { return t.get_id() == id; });
        if (it == connections_.end()) continue;
        it->join();
        connections_.erase(it);
    }
    finished_.clear();
}

}  // namespace qvo::kernel

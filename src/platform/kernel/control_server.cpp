#include "platform/kernel/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/kernel/framework_internal.h"
#include "platform/kernel/user_copy.h"
#include "platform/win32/control_wire.h"
#include "platform/win32/places.h"

namespace qvo::kernel {
namespace wire = qvo::win32::control_wire;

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

std::atomic<std::size_t> max_connections{control_connection_limit_default};
std::atomic<int (*)(pid_t)> pidfd_open_hook{nullptr};

int pidfd_open_for_peer(pid_t pid) {
    if (auto hook = pidfd_open_hook.load()) return hook(pid);
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

std::size_t connection_limit() {
    return max_connections.load(std::memory_order_relaxed);
}

}  // namespace

void control_server_set_connection_limit(std::size_t limit) {
    max_connections.store(limit == 0 ? control_connection_limit_default : limit);
}

void control_server_set_pidfd_open_for_test(int (*open)(pid_t)) {
    pidfd_open_hook.store(open);
}

NTSTATUS control_server::open(device* dev, const std::string& name,
                              std::unique_ptr<control_server>* out) {
    std::string folder;
    try {
        folder = qvo::platform::device_dir().string();
    } catch (const std::system_error&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const std::string path = folder + "/" + name;
    sockaddr_un addr;
    if (!fill_address(path, &addr)) return STATUS_OBJECT_NAME_INVALID;

    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        // A socket left by a host that stopped without removing it is stale;
        // anything else in the way, or a live server, is a collision.
        if (!S_ISSOCK(st.st_mode) || someone_listens(addr)) return STATUS_OBJECT_NAME_COLLISION;
        unlink(path.c_str());
    }

    std::unique_ptr<control_server> server(new control_server);
    server->dev_ = dev;
    server->path_ = path;
    server->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->listen_fd_ < 0 || pipe2(server->wake_pipe_, O_CLOEXEC) != 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Owner-only from the start: the umask covers the window before chmod.
    const mode_t old_mask = umask(0177);
    const int bound = bind(server->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0)
        return errno == EADDRINUSE ? STATUS_OBJECT_NAME_COLLISION : STATUS_INSUFFICIENT_RESOURCES;
    chmod(path.c_str(), 0600);
    if (listen(server->listen_fd_, 64) != 0) {
        unlink(path.c_str());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
    *out = std::move(server);
    return STATUS_SUCCESS;
}

control_server::~control_server() {
    if (acceptor_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // Wake readers blocked on their peers and writers blocked on a
            // peer that stopped reading; a request in progress still
            // completes and its reply write then fails harmlessly.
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

void control_server::accept_loop() {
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
        if (open_fds_.size() >= connection_limit()) {
            // Refused with a hello the client understands; the fresh socket's
            // empty send buffer takes it without blocking.
            const wire::hello hello{wire::hello_magic, STATUS_INSUFFICIENT_RESOURCES};
            (void)!send(fd, &hello, sizeof hello, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        open_fds_.insert(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void control_server::reap_finished() {
    for (const auto id : finished_) {
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->get_id() == id) {
                it->join();
                connections_.erase(it);
                break;
            }
        }
    }
    finished_.clear();
}

void control_server::serve(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    const bool allowed = known && (cred.uid == 0 || cred.uid == geteuid());
    // Pin the peer so a copy never reaches a process that took over its pid.
    // A kernel without process descriptors leaves the peer unpinned; a peer
    // that is already gone is refused; running out of descriptors is a
    // shortage of resources, not a refusal of the peer.
    int pidfd = -1;
    NTSTATUS status = allowed ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
    if (allowed) {
        pidfd = pidfd_open_for_peer(cred.pid);
        if (pidfd < 0 && errno != ENOSYS)
            status = errno == ESRCH ? STATUS_ACCESS_DENIED : STATUS_INSUFFICIENT_RESOURCES;
    }

    wire::hello hello{wire::hello_magic, status};
    if (wire::write_full(fd, &hello, sizeof hello) && hello.status == STATUS_SUCCESS) {
        user_process_scope scope(cred.pid, pidfd);
        wire::request_header header;
        while (wire::read_full(fd, &header, sizeof header)) {
            if (header.magic != wire::request_magic) break;  // not our peer's record: drop it
            request req;
            req.control_code = header.control_code;
            req.buffers = {header.input_address, header.input_length, header.output_address,
                           header.output_length};
            req.peer_pid = cred.pid;
            dispatch_device_control(dev_, &req);
            const wire::reply reply{wire::reply_magic, req.status, req.information};
            if (!wire::write_full(fd, &reply, sizeof reply)) break;
        }
    }
    if (pidfd >= 0) close(pidfd);
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
    close(fd);
    finished_.push_back(std::this_thread::get_id());
}

// ---- Symbolic links -----------------------------------------------------------

namespace {

// "\\DosDevices\\NAME" -> NAME, or "" when the link is not of that form.
std::string link_socket_name(const std::string& link_name) {
    static const std::string prefix = "\\DosDevices\\";
    if (link_name.size() <= prefix.size() || link_name.size() > prefix.size() + 32 ||
        link_name.compare(0, prefix.size(), prefix) != 0)
        return {};
    const std::string name = link_name.substr(prefix.size());
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return {};
    return name;
}

}  // namespace

NTSTATUS symbolic_link_create(device* dev, const std::string& link_name) {
    if (!dev) return STATUS_INVALID_PARAMETER;
    const std::string name = link_socket_name(link_name);
    if (name.empty()) return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard lock(dev->links_mutex);
    if (dev->links.count(name)) return STATUS_OBJECT_NAME_COLLISION;
    std::unique_ptr<control_server> server;
    const NTSTATUS status = control_server::open(dev, name, &server);
    if (nt_success(status)) dev->links[name] = std::move(server);
    return status;
}

void symbolic_link_delete(device* dev, const std::string& link_name) {
    if (!dev) return;
    std::unique_ptr<control_server> server;
    {
        std::lock_guard lock(dev->links_mutex);
        auto it = dev->links.find(link_socket_name(link_name));
        if (it == dev->links.end()) return;
        server = std::move(it->second);
        dev->links.erase(it);
    }
    server.reset();
}

}  // namespace qvo::kernel

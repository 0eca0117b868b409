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
#include "platform/kernel/unix_socket.h"
#include "platform/kernel/user_copy.h"
#include "platform/control_wire/control_wire.h"
#include "platform/places/places.h"

namespace qvo::kernel {
namespace wire = qvo::platform::control_wire;

namespace {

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
    std::unique_ptr<control_server> server(new control_server);
    server->dev_ = dev;
    auto admit = [](int fd, std::size_t open_connections) {
        if (open_connections < connection_limit()) return true;
        // Refused with a hello the client understands; the fresh socket's
        // empty send buffer takes it without blocking.
        const wire::hello hello{wire::hello_magic, STATUS_INSUFFICIENT_RESOURCES};
        (void)!send(fd, &hello, sizeof hello, MSG_NOSIGNAL | MSG_DONTWAIT);
        return false;
    };
    const NTSTATUS status = unix_socket_server::open(
        folder + "/" + name, admit, [s = server.get()](int fd) { s->serve(fd); }, &server->socket_);
    if (!nt_success(status)) return status;
    *out = std::move(server);
    return STATUS_SUCCESS;
}

control_server::~control_server() = default;

void control_server::serve(int fd) {
    ucred cred{};
    const bool allowed = unix_peer_allowed(fd, &cred);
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
            user_request_begin();
            dispatch_device_control(dev_, &req);
            const wire::reply reply{wire::reply_magic, req.status, req.information};
            if (!wire::write_full(fd, &reply, sizeof reply)) break;
        }
    }
    if (pidfd >= 0) close(pidfd);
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

// The control server of one symbolic link: a Unix socket in the device folder
// whose connections are open handles of a device.
//
// Each accepted peer is checked with SO_PEERCRED: only root and the host's own
// user may use the device; anyone else gets a hello with STATUS_ACCESS_DENIED
// and is disconnected. Each connection has its own thread, which reads one
// request at a time, runs it through the device's queue with the peer as the
// current user process, and writes the reply; so requests of different
// connections run in parallel. A malformed or short request record ends that
// connection and nothing else.
//
// At most the connection limit's connections are open at once; one more gets
// a hello with STATUS_INSUFFICIENT_RESOURCES. When the host runs out of
// descriptors the acceptor waits a while before it accepts again.
//
// Thread safety: open and the destructor run on the host's thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/unix_socket.h"

namespace qvo::kernel {

struct device;

inline constexpr std::size_t control_connection_limit_default = 64;

// Open connections allowed per control device (0: the default). Any thread.
void control_server_set_connection_limit(std::size_t limit);
// Replaces pidfd_open for the peer check; null restores it.
void control_server_set_pidfd_open_for_test(int (*open)(pid_t));

class control_server {
public:
    // Serves `dev` on <device folder>/`name`. STATUS_OBJECT_NAME_COLLISION when a
    // live server already answers there (or a non-socket file is in the way),
    // STATUS_OBJECT_NAME_INVALID when the path is too long for a socket,
    // STATUS_INSUFFICIENT_RESOURCES when the socket cannot be made.
    static NTSTATUS open(device* dev, const std::string& name,
                         std::unique_ptr<control_server>* out);
    // Stops accepting, closes every connection once its request in progress
    // completed, joins all threads and removes the socket file.
    ~control_server();

    control_server(const control_server&) = delete;
    control_server& operator=(const control_server&) = delete;

private:
    control_server() = default;
    void serve(int fd);

    device* dev_ = nullptr;
    std::unique_ptr<unix_socket_server> socket_;
};

}  // namespace qvo::kernel

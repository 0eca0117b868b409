#include "platform/kernel/user_copy.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace qvo::kernel {
namespace {

thread_local int current_pid = 0;  // 0: the host itself
thread_local int current_pidfd = -1;

bool peer_alive() {
    if (current_pidfd < 0) return true;
    return syscall(SYS_pidfd_send_signal, current_pidfd, 0, nullptr, 0) == 0;
}

// Moves `length` bytes; `read` chooses the direction. Partial transfers
// continue until done or a call fails.
int transfer(bool read, void* local, std::uint64_t remote, std::size_t length) {
    if (length == 0) return 0;
    if (remote + length < remote) return -14;
    if (!peer_alive()) return -14;
    const pid_t pid = current_pid ? current_pid : getpid();
    std::size_t done = 0;
    while (done < length) {
        iovec local_iov{static_cast<char*>(local) + done, length - done};
        iovec remote_iov{reinterpret_cast<void*>(static_cast<std::uintptr_t>(remote + done)),
                         length - done};
        const ssize_t n = read ? process_vm_readv(pid, &local_iov, 1, &remote_iov, 1, 0)
                               : process_vm_writev(pid, &local_iov, 1, &remote_iov, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -14;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int user_copy_from(void* destination, std::uint64_t user_source, std::size_t length) {
    return transfer(true, destination, user_source, length);
}

int user_copy_to(std::uint64_t user_destination, const void* source, std::size_t length) {
    return transfer(false, const_cast<void*>(source), user_destination, length);
}

user_process_scope::user_process_scope(int pid, int pidfd)
    : saved_pid_(current_pid), saved_pidfd_(current_pidfd) {
    current_pid = pid;
    current_pidfd = pidfd;
}

user_process_scope::~user_process_scope() {
    current_pid = saved_pid_;
    current_pidfd = saved_pidfd_;
}

int user_process_current_pid() { return current_pid ? current_pid : static_cast<int>(::getpid()); }

}  // namespace qvo::kernel

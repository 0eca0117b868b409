#include "platform/kernel/user_copy.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace qvo::kernel {
namespace {

thread_local int current_pid = 0;  // 0: the host itself
thread_local int current_pidfd = -1;
// The pinned peer's liveness as this request found it: -1 not asked yet,
// 0 gone, 1 alive. A request asks once; a peer found gone stays gone.
thread_local int peer_state = -1;

bool peer_alive() {
    if (current_pidfd < 0) return true;
    if (peer_state < 0)
        peer_state = syscall(SYS_pidfd_send_signal, current_pidfd, 0, nullptr, 0) == 0 ? 1 : 0;
    return peer_state == 1;
}

// Zero bytes that zero pieces point into.
constexpr std::size_t zero_block_size = 64 * 1024;
const std::uint8_t zero_block[zero_block_size] = {};

// Moves the bytes of `local` (count iovecs, their lengths summing to
// `length`) to or from `remote`; `read` chooses the direction. A partial
// transfer (a fault part way) continues from where it stopped until done or
// a call fails.
int transfer(bool read, iovec* local, std::size_t count, std::uint64_t remote, std::size_t length) {
    if (length == 0) return 0;
    if (remote + length < remote) return -14;
    if (!peer_alive()) return -14;
    const pid_t pid = current_pid ? current_pid : getpid();
    std::size_t done = 0;
    while (done < length) {
        while (count > 0 && local->iov_len == 0) {
            ++local;
            --count;
        }
        const unsigned long pieces = count < IOV_MAX ? count : IOV_MAX;
        std::size_t batch = 0;
        for (unsigned long i = 0; i < pieces; ++i) batch += local[i].iov_len;
        iovec remote_iov{reinterpret_cast<void*>(static_cast<std::uintptr_t>(remote + done)),
                         batch};
        const ssize_t n = read ? process_vm_readv(pid, local, pieces, &remote_iov, 1, 0)
                               : process_vm_writev(pid, local, pieces, &remote_iov, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -14;
        done += static_cast<std::size_t>(n);
        // Step over what moved, leaving `local` at the first byte still to go.
        for (std::size_t moved = static_cast<std::size_t>(n); moved > 0;) {
            const std::size_t step = moved < local->iov_len ? moved : local->iov_len;
            local->iov_base = static_cast<char*>(local->iov_base) + step;
            local->iov_len -= step;
            moved -= step;
            if (local->iov_len == 0 && moved > 0) {
                ++local;
                --count;
            }
        }
    }
    return 0;
}

int transfer_one(bool read, void* local, std::uint64_t remote, std::size_t length) {
    iovec iov{local, length};
    return transfer(read, &iov, 1, remote, length);
}

}  // namespace

int user_copy_from(void* destination, std::uint64_t user_source, std::size_t length) {
    return transfer_one(true, destination, user_source, length);
}

int user_copy_to(std::uint64_t user_destination, const void* source, std::size_t length) {
    return transfer_one(false, const_cast<void*>(source), user_destination, length);
}

int user_copy_to_gather(std::uint64_t user_destination, const user_piece* pieces,
                        std::size_t count) {
    std::vector<iovec> local;
    local.reserve(count);
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = pieces[i].length;
        if (length + n < length) return -14;
        length += n;
        if (pieces[i].data) {
            local.push_back({const_cast<void*>(pieces[i].data), n});
            continue;
        }
        for (std::size_t left = n; left > 0;) {
            const std::size_t step = left < zero_block_size ? left : zero_block_size;
            local.push_back({const_cast<std::uint8_t*>(zero_block), step});
            left -= step;
        }
    }
    return transfer(false, local.data(), local.size(), user_destination, length);
}

void user_request_begin() {
    peer_state = -1;
}

user_process_scope::user_process_scope(int pid, int pidfd)
    : saved_pid_(current_pid), saved_pidfd_(current_pidfd) {
    current_pid = pid;
    current_pidfd = pidfd;
    peer_state = -1;
}

user_process_scope::~user_process_scope() {
    current_pid = saved_pid_;
    current_pidfd = saved_pidfd_;
    peer_state = -1;
}

int user_process_current_pid() { return current_pid ? current_pid : static_cast<int>(::getpid()); }

}  // namespace qvo::kernel

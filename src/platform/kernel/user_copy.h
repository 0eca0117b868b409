// Copies between driver memory and the memory of the process whose request is
// being dispatched on the calling thread ("user memory").
//
// A request from a control socket runs with its peer as the current process;
// the copy reads or writes that process's memory with process_vm_readv /
// process_vm_writev. Outside a request the current process is the host
// itself, still copied through the same calls so that a bad address is a
// failed copy and never a crash. A peer that has exited fails every copy.
//
// Thread safety: the current process is per thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo::kernel {

// 0, or -14 when any byte of the range cannot be read (or written).
int user_copy_from(void* destination, std::uint64_t user_source, std::size_t length);
int user_copy_to(std::uint64_t user_destination, const void* source, std::size_t length);

// One piece of an answer gathered from several places of driver memory;
// null `data` stands for `length` zero bytes.
struct user_piece {
    const void* data;
    std::size_t length;
};
// Writes the pieces one after the other from `user_destination` on, in as
// few system calls as the pieces allow (one for up to 1024 pieces): 0 or -14.
int user_copy_to_gather(std::uint64_t user_destination, const user_piece* pieces,
                        std::size_t count);

// Starts a new request of the current process: its liveness is checked
// again at the request's first copy (and only then).
void user_request_begin();

// The current process's id (the host's own outside a request).
int user_process_current_pid();

// Makes `pid` the calling thread's current process for the scope's life.
// `pidfd` (or -1) pins the process: copies fail once it has exited, so a
// recycled pid is never written to.
class user_process_scope {
public:
    user_process_scope(int pid, int pidfd);
    ~user_process_scope();
    user_process_scope(const user_process_scope&) = delete;
    user_process_scope& operator=(const user_process_scope&) = delete;

private:
    int saved_pid_;
    int saved_pidfd_;
};

}  // namespace qvo::kernel

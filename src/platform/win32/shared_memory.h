// Named shared memory between processes of this machine, in place of the
// platform's named file mappings: a POSIX shared-memory object, owner-only
// (0600), whose name is made from the given name and the state folder, so
// that test processes with folders of their own never meet. Also robust
// process-shared mutexes (a holder that dies leaves the mutex usable) and
// process-shared conditions with timed waits on the monotonic clock.
//
// The objects live inside a mapped block; both sides build their records
// with init_*() once (the creating side) and then only lock and wait.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace qvo::platform {

class named_mapping {
public:
    named_mapping() = default;
    ~named_mapping();
    named_mapping(const named_mapping&) = delete;
    named_mapping& operator=(const named_mapping&) = delete;

    // Creates a new object of `size` bytes (zeroed); fails with EEXIST when
    // one of that name exists. errno-style result, 0 on success.
    int create(const std::string& name, std::size_t size);
    // Opens and maps an existing object; ENOENT when there is none.
    int open(const std::string& name, std::size_t size);
    void close();
    // Removes the name (the memory goes once the last mapping closes).
    static void remove(const std::string& name);
    static std::string system_name(const std::string& name);

    void* data() const { return data_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Robust, process-shared. lock() recovers a mutex whose holder died.
struct shared_mutex_record {
    pthread_mutex_t mutex;
};
void init_shared_mutex(shared_mutex_record& m);
void shared_mutex_lock(shared_mutex_record& m);
// False when the mutex stayed held for `timeout`.
bool shared_mutex_timed_lock(shared_mutex_record& m, std::chrono::milliseconds timeout);
void shared_mutex_unlock(shared_mutex_record& m);

struct shared_condition_record {
    pthread_cond_t cond;
};
void init_shared_condition(shared_condition_record& c);
// False on time-out. REQUIRES: `m` locked by the caller.
bool shared_condition_wait(shared_condition_record& c, shared_mutex_record& m,
                           std::chrono::milliseconds timeout);
void shared_condition_notify_all(shared_condition_record& c);

}  // namespace qvo::platform

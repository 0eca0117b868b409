// Named locks shared between this user's processes, in place of the named
// semaphores of count one that programs take around shared resources: an
// exclusive file lock on "<state folder>/locks/<name>.lock" (owner-only).
// A holder that dies gives its lock back with its file descriptors, so a
// killed program never leaves the resource taken.
//
// Each take opens its own descriptor, so two threads of one process exclude
// each other as two processes do.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <string>

namespace qvo::platform {

class named_lock_hold {
public:
    named_lock_hold() = default;
    explicit named_lock_hold(int fd) : fd_(fd) {}
    named_lock_hold(named_lock_hold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    named_lock_hold& operator=(named_lock_hold&& other) noexcept;
    named_lock_hold(const named_lock_hold&) = delete;
    named_lock_hold& operator=(const named_lock_hold&) = delete;
    ~named_lock_hold() { release(); }

    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// Takes the lock `name` (letters, digits and "_" only), waiting at most
// `timeout`. 0 with `*out` holding it; -ETIMEDOUT; -EINVAL for a bad name;
// another negative errno when the lock file cannot be opened.
int take_named_lock(const std::string& name, std::chrono::milliseconds timeout,
                    named_lock_hold* out);

// Whether `name` is free now (for tests and diagnostics).
bool named_lock_free(const std::string& name);

}  // namespace qvo::platform

// Named locks over file locks in the state folder.
#include "platform/win32/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/places/places.h"

namespace qvo::platform {

namespace {

bool name_valid(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

int open_lock_file(const std::string& name) {
    const auto dir = state_dir() / "locks";
    if (ensure_private_dir(dir)) return -EACCES;
    const auto path = dir / (name + ".lock");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd < 0 ? -errno : fd;
}

}  // namespace

named_lock_hold& named_lock_hold::operator=(named_lock_hold&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void named_lock_hold::release() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops its lock
    fd_ = -1;
}

int take_named_lock(const std::string& name, std::chrono::milliseconds timeout,
                    named_lock_hold* out) {
    if (!name_valid(name)) return -EINVAL;
    const int fd = open_lock_file(name);
    if (fd < 0) return fd;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            *out = named_lock_hold(fd);
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int rc = -errno;
            ::close(fd);
            return rc;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return -ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool named_lock_free(const std::string& name) {
    named_lock_hold hold;
    return take_named_lock(name, std::chrono::milliseconds(0), &hold) == 0;
}

}  // namespace qvo::platform

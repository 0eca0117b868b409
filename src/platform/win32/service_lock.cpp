#include "platform/win32/service_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

#include "platform/win32/last_error.h"
#include "platform/places/places.h"

namespace {

struct held_lock {
    int fd;
};

}  // namespace

SC_LOCK LockServiceDatabase(SC_HANDLE manager) {
    if (!manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (::geteuid() != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int fd = -1;
    try {
        const auto path = qvo::platform::state_dir() / "services.db.lock";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } catch (const std::system_error&) {
        fd = -1;
    }
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
        return nullptr;
    }
    return new held_lock{fd};
}

BOOL UnlockServiceDatabase(SC_LOCK lock) {
    if (!lock) {
        SetLastError(ERROR_INVALID_SERVICE_LOCK);
        return FALSE;
    }
    auto* held = static_cast<held_lock*>(lock);
    ::close(held->fd);  // closing drops the flock
    delete held;
    return TRUE;
}

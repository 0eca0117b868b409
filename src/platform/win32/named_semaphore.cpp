#include "platform/win32/named_semaphore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace qvo::platform {
namespace {

// Where the C library keeps the semaphore's shared memory.
std::string semaphore_file(const char* name) {
    return std::string("/dev/shm/sem.") + (name[0] == '/' ? name + 1 : name);
}

}  // namespace

int open_private_semaphore(const char* name, unsigned initial, sem_t** out) {
    *out = SEM_FAILED;
    sem_t* sem = sem_open(name, O_CREAT, 0600, initial);
    if (sem == SEM_FAILED) return -errno;
    // The file is checked after the open: this user's files in the sticky
    // shared-memory folder cannot be swapped by another user in between, and
    // a foreign one is refused here whoever made it first.
    struct stat st {};
    if (lstat(semaphore_file(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        sem_close(sem);
        return -EACCES;
    }
    *out = sem;
    return 0;
}

int wait_semaphore(sem_t* sem, std::chrono::milliseconds timeout) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto ms = timeout.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(sem, &deadline) != 0) {
        if (errno != EINTR) return -errno;
    }
    return 0;
}

}  // namespace qvo::platform

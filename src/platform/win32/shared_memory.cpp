#include "platform/win32/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/places/places.h"

namespace qvo::platform {

std::string named_mapping::system_name(const std::string& name) {
    std::string folder;
    try {
        folder = state_dir().string();
    } catch (...) {
    }
    std::string clean;
    for (char c : name) clean += (c == '\\' || c == '/') ? '_' : c;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(folder));
    return "/qvo-" + std::string(hash) + "-" + clean;
}

named_mapping::~named_mapping() {
    close();
}

int named_mapping::create(const std::string& name, std::size_t size) {
    close();
    const auto sys = system_name(name);
    const int fd = ::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int rc = 0;
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) rc = errno;
    void* p = rc ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (!rc && p == MAP_FAILED) rc = errno;
    ::close(fd);
    if (rc) {
        ::shm_unlink(sys.c_str());
        return rc;
    }
    data_ = p;
    size_ = size;
    return 0;
}

int named_mapping::open(const std::string& name, std::size_t size) {
    close();
    const int fd = ::shm_open(system_name(name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    struct stat st {};
    int rc = 0;
    if (::fstat(fd, &st) != 0) rc = errno;
    // Only an object of ours, of the right size, is trusted.
    else if (st.st_uid != ::geteuid() || static_cast<std::size_t>(st.st_size) < size)
        rc = EACCES;
    void* p = rc ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (!rc && p == MAP_FAILED) rc = errno;
    ::close(fd);
    if (rc) return rc;
    data_ = p;
    size_ = size;
    return 0;
}

void named_mapping::close() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

void named_mapping::remove(const std::string& name) {
    ::shm_unlink(system_name(name).c_str());
}

void init_shared_mutex(shared_mutex_record& m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

namespace {
int recover(int rc, shared_mutex_record& m) {
    // The holder died: the protected data is whatever it left; the users of
    // the block reset it themselves, so the mutex is made usable again.
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&m.mutex);
        return 0;
    }
    return rc;
}

timespec deadline_after(std::chrono::milliseconds timeout, clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    const auto ns = static_cast<long long>(now.tv_nsec) + (timeout.count() % 1000) * 1000000LL;
    now.tv_sec += static_cast<time_t>(timeout.count() / 1000 + ns / 1000000000LL);
    now.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return now;
}
}  // namespace

void shared_mutex_lock(shared_mutex_record& m) {
    recover(pthread_mutex_lock(&m.mutex), m);
}

bool shared_mutex_timed_lock(shared_mutex_record& m, std::chrono::milliseconds timeout) {
    const auto until = deadline_after(timeout, CLOCK_REALTIME);
    return recover(pthread_mutex_timedlock(&m.mutex, &until), m) == 0;
}

void shared_mutex_unlock(shared_mutex_record& m) {
    pthread_mutex_unlock(&m.mutex);
}

void init_shared_condition(shared_condition_record& c) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&c.cond, &attr);
    pthread_condattr_destroy(&attr);
}

bool shared_condition_wait(shared_condition_record& c, shared_mutex_record& m,
                           std::chrono::milliseconds timeout) {
    const auto until = deadline_after(timeout, CLOCK_MONOTONIC);
    const int rc = pthread_cond_timedwait(&c.cond, &m.mutex, &until);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&m.mutex);
        return true;
    }
    return rc == 0;
}

void shared_condition_notify_all(shared_condition_record& c) {
    pthread_cond_broadcast(&c.cond);
}

}  // namespace qvo::platform

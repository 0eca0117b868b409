#include "platform/kernel/os_version.h"

#include <mutex>

namespace qvo::kernel {
namespace {
std::mutex version_mutex;
os_version_info current;  // protected by version_mutex
}  // namespace

os_version_info os_version() {
    std::lock_guard lock(version_mutex);
    return current;
}

void os_version_set_for_test(const os_version_info& version) {
    std::lock_guard lock(version_mutex);
    current = version;
}

}  // namespace qvo::kernel

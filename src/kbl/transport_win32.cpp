// Production transport over CreateFileA, DeviceIoControl and CloseHandle.
// The platform's handles are pointer-sized; the library's records keep 32-bit
// handles, so open handles are kept in a small table indexed by that value.
#include <mutex>
#include <vector>

#include "kbl/transport.h"
#include "platform/win32/device_io.h"
#include "platform/win32/last_error.h"

namespace kbl {
namespace {

std::mutex table_lock;
std::vector<HANDLE>& table() {
    static std::vector<HANDLE> handles;
    return handles;
}

HANDLE lookup(std::int32_t handle) {
    std::lock_guard guard(table_lock);
    auto& t = table();
    if (handle < 0 || static_cast<std::size_t>(handle) >= t.size()) return INVALID_HANDLE_VALUE;
    return t[static_cast<std::size_t>(handle)];
}

std::int32_t win32_open(const char* path, std::uint32_t* win32_error) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *win32_error = GetLastError();
        return -1;
    }
    std::lock_guard guard(table_lock);
    auto& t = table();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == INVALID_HANDLE_VALUE) {
            t[i] = h;
            return static_cast<std::int32_t>(i);
        }
    }
    t.push_back(h);
    return static_cast<std::int32_t>(t.size() - 1);
}

bool win32_control(std::int32_t handle, std::uint32_t code, void* record, std::uint32_t in_length,
                   std::uint32_t out_length, std::uint32_t* returned, std::uint32_t* win32_error) {
    HANDLE h = lookup(handle);
    if (h == INVALID_HANDLE_VALUE) {
        *win32_error = ERROR_INVALID_HANDLE;
        return false;
    }
    DWORD count = 0;
    if (!DeviceIoControl(h, code, record, in_length, record, out_length, &count, nullptr)) {
        *win32_error = GetLastError();
        return false;
    }
    *returned = count;
    return true;
}

bool win32_close(std::int32_t handle, std::uint32_t* win32_error) {
    HANDLE h = lookup(handle);
    if (h == INVALID_HANDLE_VALUE || !CloseHandle(h)) {
        *win32_error = h == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError();
        return false;
    }
    std::lock_guard guard(table_lock);
    table()[static_cast<std::size_t>(handle)] = INVALID_HANDLE_VALUE;
    return true;
}

const device_transport production{win32_open, win32_control, win32_close};

}  // namespace

const device_transport& win32_transport() { return production; }

}  // namespace kbl

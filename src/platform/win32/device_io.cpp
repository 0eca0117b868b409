// Control devices over their Unix sockets. A handle is a small number from
// a table (the device library narrows handles to 32 bits and widens them
// again), naming one connection; requests on one handle are serialised, as
// on a synchronous handle of the platform.
#include "platform/win32/device_io.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/control_wire/control_wire.h"
#include "platform/win32/last_error.h"
#include "platform/win32/nt_status.h"
#include "platform/places/places.h"

namespace wire = qvo::platform::control_wire;

namespace {

struct device_handle {
    int fd = -1;
    std::mutex io;  // one request at a time
    ~device_handle() {
        if (fd >= 0) close(fd);
    }
};

// Handle values: a base well away from null and from INVALID_HANDLE_VALUE,
// in steps of 4 as the platform's handles go, below 2^31.
constexpr std::intptr_t handle_base = 0x0D000000;

struct handle_table {
    std::mutex mutex;
    std::map<std::intptr_t, std::shared_ptr<device_handle>> open;  // protected by mutex
    std::intptr_t next = handle_base;                               // protected by mutex
};

handle_table& table() {
    static handle_table* t = new handle_table;  // never destroyed: handles may close late
    return *t;
}

std::shared_ptr<device_handle> find(HANDLE handle) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.open.find(reinterpret_cast<std::intptr_t>(handle));
    return it == t.open.end() ? nullptr : it->second;
}

// "\\\\.\\zdv0" -> "zdv0"; "" when the name is not a device name of ours.
std::string device_name(const char* name) {
    if (!name || std::strncmp(name, "\\\\.\\", 4) != 0) return {};
    std::string rest = name + 4;
    if (rest.empty() || rest.size() > 32) return {};
    for (char& c : rest) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return rest;
}

DWORD error_from_connect(int error) {
    switch (error) {
        case ENOENT:
        case ECONNREFUSED:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

HANDLE fail(DWORD error, int fd = -1) {
    if (fd >= 0) close(fd);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    const std::string device = device_name(name);
    if (device.empty()) return fail(name && std::strncmp(name, "\\\\.\\", 4) == 0 ? ERROR_FILE_NOT_FOUND
                                                                                  : ERROR_INVALID_NAME);
    std::string path;
    try {
        path = (qvo::platform::device_dir() / device).string();
    } catch (const std::system_error&) {
        return fail(ERROR_FILE_NOT_FOUND);
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return fail(ERROR_FILE_NOT_FOUND);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(ERROR_NO_SYSTEM_RESOURCES);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(error_from_connect(errno), fd);

    // Talk only to a driver host run by root or by this user: anyone else
    // could have put a socket of that name in a shared folder.
    ucred server{};
    socklen_t len = sizeof server;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &len) != 0 ||
        (server.uid != 0 && server.uid != geteuid()))
        return fail(ERROR_ACCESS_DENIED, fd);

    wire::hello hello{};
    if (!wire::read_full(fd, &hello, sizeof hello) || hello.magic != wire::hello_magic)
        return fail(ERROR_GEN_FAILURE, fd);
    if (hello.status != 0) return fail(qvo::win32::win32_error_from_ntstatus(hello.status), fd);

    // The host copies request data straight from and to this process; where
    // the kernel restricts that to declared tracers, declare the host. Where
    // it does not, the call fails harmlessly.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(server.pid), 0, 0, 0);

    auto handle = std::make_shared<device_handle>();
    handle->fd = fd;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const std::intptr_t value = t.next;
    t.next += 4;
    t.open[value] = std::move(handle);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

BOOL DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer, DWORD in_size,
                     LPVOID out_buffer, DWORD out_size, LPDWORD bytes_returned, void* overlapped) {
    const auto handle = find(device);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only synchronous use is served; a synchronous call must say where the
    // byte count goes.
    if (overlapped || !bytes_returned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytes_returned = 0;
    const wire::request_header header{wire::request_magic,
                                      control_code,
                                      reinterpret_cast<std::uintptr_t>(in_buffer),
                                      reinterpret_cast<std::uintptr_t>(out_buffer),
                                      in_buffer ? in_size : 0,
                                      out_buffer ? out_size : 0};
    wire::reply reply{};
    {
        std::lock_guard lock(handle->io);
        if (!wire::write_full(handle->fd, &header, sizeof header) ||
            !wire::read_full(handle->fd, &reply, sizeof reply) || reply.magic != wire::reply_magic) {
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
    }
    const DWORD error = qvo::win32::win32_error_from_ntstatus(reply.status);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    *bytes_returned = static_cast<DWORD>(reply.information);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    auto& t = table();
    std::shared_ptr<device_handle> closing;
    {
        std::lock_guard lock(t.mutex);
        auto it = t.open.find(reinterpret_cast<std::intptr_t>(handle));
        if (it == t.open.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        closing = std::move(it->second);
        t.open.erase(it);
    }
    return TRUE;  // the connection closes when the last call using it returns
}

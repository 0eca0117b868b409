// Control devices, the request pattern and the common requests.
#include "kbl/control_device.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "kbl/record.h"
#include "kbl/transport.h"
#include "platform/win32/last_error.h"

namespace kbl {
namespace {

constexpr char platform_prefix[] = "\\\\.\\zdv";  // \\.\zdv
constexpr char unix_prefix[] = "/dev/zdv";
constexpr std::size_t path_capacity = 260;

// Kind word of the API version answer that marks a control device.
constexpr std::uint32_t kind_control_device = 2;

void close_handle(std::int32_t handle) {
    std::uint32_t win32_error = 0;
    transport().close(handle, &win32_error);
}

}  // namespace

int errno_from_win32(std::uint32_t win32_error) {
    int e;
    switch (win32_error) {
    case 0: errno = 0; return 0;
    case 1: e = ENOTTY; break;
    case 2: e = ENXIO; break;
    case 5: e = EACCES; break;
    case 6: e = EBADF; break;
    case 8: e = ENOMEM; break;
    case 13: e = EFAULT; break;
    case 19: e = EROFS; break;
    case 22: e = EIO; break;
    case 38: e = EFBIG; break;
    case 87: e = EINVAL; break;
    case 121: e = EAGAIN; break;
    case 122: e = E2BIG; break;
    case 170: e = EBUSY; break;
    case 998: e = EFAULT; break;
    case 1117: e = EPERM; break;
    case 1168: e = ENOENT; break;
    case 1450: e = ENOMEM; break;
    case 1785: e = EBADF; break;
    default:
        // The driver reports an errno without a Windows counterpart as 0x4000 + errno.
        e = (win32_error >= 0x4000 && win32_error <= 0x4FFF) ? static_cast<int>(win32_error - 0x4000) : EIO;
        break;
    }
    errno = e;
    return -e;
}

std::int32_t open_device_path(const char* path, int /*flags*/) {
    char name[path_capacity];
    if (strncasecmp(path, platform_prefix, 7) == 0) {
        std::snprintf(name, sizeof(name), "%s", path);
    } else if (strncasecmp(path, unix_prefix, 8) == 0) {
        const char* rest = path + 8;
        if (std::strlen(rest) + 9 > path_capacity) {
            errno = E2BIG;
            return -1;
        }
        std::snprintf(name, sizeof(name), "%s%s", platform_prefix, rest);
    } else {
        std::snprintf(name, sizeof(name), "%s", path);
    }
    std::uint32_t win32_error = 0;
    std::int32_t handle = transport().open(name, &win32_error);
    if (handle < 0) {
        errno_from_win32(win32_error);
        return -1;
    }
    return handle;
}

std::string control_device_name(unsigned number) {
    char name[256];
    std::snprintf(name, sizeof(name), "%s%d", platform_prefix, static_cast<int>(number & 0xFFFF));
    return name;
}

control_device* control_device_new(int* err, std::int32_t handle) {
    auto* device = new (std::nothrow) control_device{0, handle};
    if (!device) {
        close_handle(handle);
        *err = ENOMEM;
        return nullptr;
    }
    api::names_record record{};
    if (request(handle, req::get_names, &record) < 0) {
        *err = errno;
        delete device;
        close_handle(handle);
        errno = *err;
        return nullptr;
    }
    return device;
}

control_device* open_control_device(unsigned number) {
    std::int32_t handle = open_device_path(control_device_name(number).c_str(), open_read_write);
    if (handle < 0) return nullptr;
    int err = 0;
    control_device* device = control_device_new(&err, handle);
    if (!device) errno = err;
    return device;
}

int close_control_device(control_device* device) {
    if (!device) {
        errno = EINVAL;
        return -1;
    }
    if (device->refs > 0) {
        errno = EBUSY;
        return -1;
    }
    std::uint32_t win32_error = 0;
    if (!transport().close(device->handle, &win32_error)) {
        errno_from_win32(win32_error);
        return -1;
    }
    delete device;
    return 0;
}

int probe_control_path(const char* path) {
    std::int32_t handle = open_device_path(path, open_read_write);
    if (handle < 0) return 2;
    api::names_record record{};
    int result = request(handle, req::get_names, &record);
    close_handle(handle);
    if (result < 0) return 2;
    return record.kind == kind_control_device ? 0 : 1;
}

bool driver_present() {
    for (int n = 0; n < max_control_devices; ++n) {
        if (control_device* device = open_control_device(static_cast<unsigned>(n))) {
            close_control_device(device);
            return true;
        }
    }
    return false;
}

int device_ioctl(std::int32_t handle, std::uint32_t request_number, void* record, std::uint32_t buffer_length) {
    const std::uint32_t size = ioc_size(request_number);
    const std::uint32_t out_size = buffer_length > size ? buffer_length : size;
    std::uint32_t returned = 0;
    std::uint32_t win32_error = 0;
    if (!transport().control(handle, control_code(request_number), record, size, out_size, &returned, &win32_error))
        return errno_from_win32(win32_error);
    return static_cast<int>(returned);
}

int request(std::int32_t handle, std::uint32_t request_number, void* record) {
    errno = 0;
    int result = device_ioctl(handle, request_number, record);
    if (errno == ENOTTY && request_number != req::get_names) {
        // An unknown request: ask for the API version so the driver logs which
        // interface this library speaks; the answer is not used.
        api::names_record version{};
        device_ioctl(handle, req::get_names, &version);
        errno = ENOTTY;
    }
    return result;
}

bool query_ioctl_api_version(std::int32_t handle) {
    api::names_record record{};
    errno = 0;
    int result = device_ioctl(handle, req::get_names, &record);
    if (result < 0 && errno == ENOTTY) return false;
    return record.api_major == 113 && record.api_minor >= 2;
}

std::uint32_t read_register(std::uint32_t offset, std::int32_t handle) {
    api::register_record record{};
    record.offset = offset;
    record.width = api::register_width_32;
    device_ioctl(handle, req::reg_read, &record);
    return static_cast<std::uint32_t>(record.value);
}

void write_register(std::uint32_t value, std::uint32_t offset, std::int32_t handle) {
    api::register_record record{};
    record.offset = offset;
    record.width = api::register_width_32;
    record.value = value;
    device_ioctl(handle, req::reg_write, &record);
}

ll_channel* ll_channel_open(control_device* device) {
    if (!device) {
        errno = EINVAL;
        return nullptr;
    }
    auto* channel = new (std::nothrow) ll_channel{};
    if (!channel) {
        errno = ENOMEM;
        return nullptr;
    }
    device->refs += 1;
    channel->device = device;
    channel->channel = 0;
    api::geometry_record record{};
    if (request(device->handle, req::get_geometry, &record) < 0) {
        int err = errno;
        device->refs -= 1;
        delete channel;
        errno = err;
        return nullptr;
    }
    static_assert(sizeof channel->geometry == sizeof record.geometry);
    std::memcpy(channel->geometry, &record.geometry, sizeof(channel->geometry));
    return channel;
}

void ll_channel_close(ll_channel* channel) {
    if (!channel) return;
    if (channel->device) channel->device->refs -= 1;
    delete channel;
}

namespace {
int beacon_command(std::int32_t handle, std::uint32_t command, std::uint8_t* state) {
    api::hook_query_record record{};
    record.command = command;
    int result = request(handle, req::hook_query, &record);
    if (result == 0 && state) *state = static_cast<std::uint8_t>(record.command);
    return result;
}
}  // namespace

int beacon_on(std::int32_t handle) { return beacon_command(handle, 1, nullptr); }
int beacon_off(std::int32_t handle) { return beacon_command(handle, 0, nullptr); }
int beacon_query(std::int32_t handle, std::uint8_t* state) { return beacon_command(handle, 2, state); }

char* file_name_of_path(char* path) {
    // Both separators count: names come in the platform's and in Unix form.
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    if (last != path) std::memmove(path, last, std::strlen(last) + 1);
    return path;
}

const char* system_error_text(std::uint32_t win32_error) {
    static char text[80];
    std::memset(text, 0, sizeof(text));
    if (const char* message = qvo::win32::system_message(win32_error))
        std::snprintf(text, sizeof(text), "%s", message);
    text[sizeof(text) - 1] = '\0';
    return text;
}

void busy_wait_us(std::int64_t us, std::int64_t frequency, std::int64_t start) {
    if (us <= 0 || frequency <= 0) return;
    using clock = std::chrono::steady_clock;
    for (;;) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     clock::now().time_since_epoch()).count() * frequency / 1000000000;
        if ((now - start) * 1000000 / frequency >= us) return;
    }
}

}  // namespace kbl

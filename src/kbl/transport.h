// The one way the library reaches a control device: open by name, one
// device-control call, close. Production calls CreateFileA, DeviceIoControl and
// CloseHandle; tests install a fake so that no driver host is needed.
//
// Handles are 32-bit values, as the library stores them in its records.
// Failures answer the Win32 error of the call.
#pragma once

#include <cstdint>

namespace kbl {

struct device_transport {
    // Opens `path` for reading and writing as an existing object.
    // Returns a handle >= 0, or -1 with *win32_error set.
    std::int32_t (*open)(const char* path, std::uint32_t* win32_error);
    // One device-control call with `record` as input (`in_length` bytes, the
    // request's encoded size) and as output buffer (`out_length` bytes, the
    // buffer's real size). True with *returned set, or false with *win32_error.
    bool (*control)(std::int32_t handle, std::uint32_t code, void* record, std::uint32_t in_length,
                    std::uint32_t out_length, std::uint32_t* returned, std::uint32_t* win32_error);
    // Closes a handle; false with *win32_error set when that fails.
    bool (*close)(std::int32_t handle, std::uint32_t* win32_error);
};

// The transport in use: the production one unless a test installed another.
const device_transport& transport();
// REQUIRES: no request is in flight. Null restores production.
void set_transport_for_test(const device_transport* fake);

// The production transport (over the Win32 device calls).
const device_transport& win32_transport();

}  // namespace kbl

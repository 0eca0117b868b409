// Production transport for builds whose platform has no device I/O yet: no
// control device exists, so the library reports the driver as not loaded.
#include "kbl/transport.h"

namespace kbl {
namespace {

constexpr std::uint32_t file_not_found = 2;

std::int32_t absent_open(const char*, std::uint32_t* win32_error) {
    *win32_error = file_not_found;
    return -1;
}
bool absent_control(std::int32_t, std::uint32_t, void*, std::uint32_t, std::uint32_t, std::uint32_t*,
                    std::uint32_t* win32_error) {
    *win32_error = 6;
    return false;
}
bool absent_close(std::int32_t, std::uint32_t* win32_error) {
    *win32_error = 6;
    return false;
}

const device_transport production{absent_open, absent_control, absent_close};

}  // namespace

const device_transport& win32_transport() { return production; }

}  // namespace kbl

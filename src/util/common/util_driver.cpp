#include "util/common/util_driver.h"

#include <cstdio>
#include <cstring>

#include "kbl/kbl.h"
#include "util/common/util_program.h"

namespace qvo::util {
namespace {

constexpr std::size_t version_text_capacity = 255;

}  // namespace

int util_query_driver_version(kbl::control_device* device, char* text) {
    char answer[1024] = {};
    if (!device || kbl::device_ioctl(device->handle, kbl::req::get_version_text, answer) < 0) {
        std::snprintf(text, version_text_capacity, "%s", "No version info provided");
        return -1;
    }
    // Cut to 254 characters.
    std::memcpy(text, answer, version_text_capacity - 1);
    text[version_text_capacity - 1] = '\0';
    return 0;
}

int util_driver_version_text(char* text) {
    bool any = false;
    for (unsigned n = 0; n < kbl::max_control_devices && !any; ++n) {
        if (kbl::control_device* device = kbl::open_control_device(n)) {
            kbl::close_control_device(device);
            any = true;
        }
    }
    if (!any) return 14;
    for (unsigned n = 0; n < kbl::max_control_devices; ++n) {
        kbl::control_device* device = kbl::open_control_device(n);
        if (!device) continue;
        const int rc = util_query_driver_version(device, text);
        kbl::close_control_device(device);
        if (rc == 0) return 0;
    }
    return 14;
}

void util_report_driver_mismatch(const char* program) {
    std::fprintf(stderr, "Error: This version of %s is not compatible with the running driver.\n",
                 program);
    std::fprintf(stderr, "Please install a %s that matches the driver's version.\n", program);
    std::fprintf(stderr, "%s version: %s.%s.%s\n", program, version_major(), version_minor(),
                 version_micro());
    char text[version_text_capacity] = {};
    if (util_driver_version_text(text) != 0) {
        std::fprintf(stderr, "KBL driver version: %s\n", "Version is not available");
        return;
    }
    // A four-number release shows its first three numbers.
    char* dot = text;
    for (int i = 0; i < 3 && dot; ++i) dot = std::strchr(i == 0 ? dot : dot + 1, '.');
    if (dot) *dot = '\0';
    std::fprintf(stderr, "KBL driver version: %s\n", text);
}

int util_start_library(std::uint64_t access_code, const char* program,
                       const char* not_loaded_text) {
    const std::uint64_t code = kbl_init(access_code, nullptr);
    if (code == 0) return 0;
    if (code == 27) {
        std::fputs(
            not_loaded_text ? not_loaded_text : "Error: Veltrano driver not loaded.  Exiting.\n",
            stderr);
        return 3;
    }
    util_report_driver_mismatch(program);
    return 10;
}

}  // namespace qvo::util

// The preallocation setter: the device's serial number added to or removed
// from the driver parameter that lists the devices whose memory the driver
// preallocates, serialised between processes by a named semaphore.
#include <fcntl.h>
#include <semaphore.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kbl/driver_param.h"
#include "kbl/error_table.h"
#include "kbl/library_state.h"
#include "kbl/nmx_handle.h"
#include "platform/win32/named_semaphore.h"

namespace kbl {
namespace {

constexpr std::uint32_t attr_prealloc_enabled = 315;
constexpr std::uint32_t attr_serial_number = 343;
// Another process edits the list within milliseconds; past this its holder
// is taken as gone and the change fails instead of waiting for ever.
constexpr std::chrono::milliseconds prealloc_wait_limit{30000};

// Serialises changes of the driver's preallocation list between processes.
sem_t* prealloc_sema = SEM_FAILED;
bool prealloc_sema_made = false;

void close_prealloc_sema() {
    if (prealloc_sema != SEM_FAILED) sem_close(prealloc_sema);
    prealloc_sema = SEM_FAILED;
    prealloc_sema_made = false;
}

}  // namespace

void make_prealloc_sema() {
    if (prealloc_sema_made || prealloc_sema != SEM_FAILED) return;
    // Owner-only and checked: a semaphore another user planted or holds
    // leaves the setter failing with "initialisation failed", not hanging.
    (void)qvo::platform::open_private_semaphore("/prealloc_sema", 1, &prealloc_sema);
    prealloc_sema_made = true;
    register_cleanup(close_prealloc_sema);
}

bool serial_listed(const std::string& list, const std::string& item) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, item) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The list with every item equal to `item` removed together with one
// adjacent comma: the other items joined again, empty ones included.
namespace {

std::string list_without(const std::string& list, const std::string& item) {
    std::string out;
    bool first = true;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string piece = list.substr(start, end - start);
        if (piece != item) {
            if (!first) out += ",";
            out += piece;
            first = false;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

std::uint64_t nmx_handle::write_prealloc(std::uint8_t value, qvo_error* error) {
    if (prealloc_sema == SEM_FAILED) return set_error(err_init_failed, error);
    if (qvo::platform::wait_semaphore(prealloc_sema, prealloc_wait_limit) != 0)
        return set_error(err_sync_failed, error);
    std::uint64_t code = load_attribute(attr_serial_number, error);
    auto param = std::make_unique<driver_param>();
    if (code == 0) {
        const std::string serial = cached_string(attr_serial_number);
        std::memset(param.get(), 0, sizeof(driver_param));
        std::snprintf(param->name, sizeof(param->name), "%s", "QVO_PREALLOCATE_MEMORY");
        param->type = param_text;
        if (int result = driver_param_get(device_->handle, param.get()); result != 0) {
            code = error_from_errno(result, error);
        } else {
            const std::string list(
                reinterpret_cast<const char*>(param->value),
                strnlen(reinterpret_cast<const char*>(param->value), param_value_size));
            const bool listed = serial_listed(list, serial);
            if (listed != (value != 0)) {
                const std::string next = value ? list + "," + serial : list_without(list, serial);
                std::memset(param->value, 0, param_value_size);
                std::snprintf(reinterpret_cast<char*>(param->value), param_value_size, "%s",
                              next.c_str());
                param->type = param_text;
                result = driver_param_set(device_->handle, param.get());
                code = result != 0 ? error_from_errno(result, error) : 0;
                if (code == 0) set_u8_flag(attr_prealloc_enabled, value);
            }
        }
    }
    sem_post(prealloc_sema);
    return code;
}

}  // namespace kbl

// The detach operation's steps: readiness, trim pause and disk removal in
// prepare, the detach request in run, trim resumed in finish.
#include "kbl/nmx_detach_handle.h"

#include <cerrno>
#include <new>
#include <thread>

#include "kbl/error_table.h"
#include "kbl/host_handle.h"
#include "kbl/kbl.h"
#include "kbl/os_disk_removal.h"
#include "kbl/requests.h"
#include "platform/win32/win32_types.h"

namespace kbl {
namespace {

constexpr std::uint32_t a_force = 150, a_immediate = 151;
const std::uint16_t group_1[] = {1, a_force, a_immediate, 0};
const std::uint16_t* const detach_rows[] = {group_1};

void detach_tables_free() {
    release_kind_tables(nmx_detach_tables());
}

constexpr std::uint64_t err_already = 26, err_busy = 32, err_unsupported_feature = 19;
constexpr std::uint32_t busy_retry_limit = 10;

}  // namespace

kind_tables& nmx_detach_tables() {
    static kind_tables tables;
    return tables;
}

bool nmx_detach_tables_init() {
    return init_kind_tables(nmx_detach_tables(), detach_rows, std::size(detach_rows),
                            detach_tables_free);
}

nmx_detach_handle::nmx_detach_handle(handle_base* device) : nmx_device_operation(device) {
    set_u8_flag(a_force, 0);
    set_u8_flag(a_immediate, 0);
    record_group_code(1, 0, nullptr);
}

std::uint64_t nmx_detach_handle::create(handle_base* device, nmx_detach_handle** out,
                                        qvo_error* error) {
    *out = new (std::nothrow) nmx_detach_handle(device);
    return *out ? 0 : set_error(err_no_memory, error);
}

std::uint64_t nmx_detach_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                                 qvo_error* error) {
    return kind_attribute_group(nmx_detach_tables(), attribute, group, error);
}

std::uint64_t nmx_detach_handle::set_u8(std::uint32_t attribute, std::uint8_t value,
                                        qvo_error* error) {
    clear_error(error);
    if (attribute == a_immediate)
        return set_error_formatted(err_unsupported_feature, error, "immediate detach");
    if (attribute != a_force) return handle_base::set_u8(attribute, value, error);
    set_u8_flag(a_force, value ? 1 : 0);
    return 0;
}

bool nmx_detach_handle::retry_busy() {
    if (busy_retries_ >= busy_retry_limit) return false;
    ++busy_retries_;
    std::this_thread::sleep_for(retry_pause_);
    return true;
}

bool nmx_detach_handle::host_trim(bool* running, const bool* enable) {
    if (!host_tables_init()) return false;
    host_handle* host = nullptr;
    if (host_handle::create(&host, nullptr) != 0) return false;
    if (running)
        *running =
            kbl_has_veltra_trim_running(host, nullptr) && kbl_veltra_trim_running(host, nullptr);
    if (enable) kbl_set_trim_enabled(host, *enable ? 1 : 0, nullptr);
    delete host;
    return true;
}

std::uint64_t nmx_detach_handle::check(qvo_error* error) {
    nmx_handle* d = device();
    if (!d) return set_error(err_invalid_handle, error);
    std::uint64_t state = 0;
    if (d->read_nmx_state(&state, nullptr) == 0 && state == nmx_state_detached)
        return set_error(err_already, error);
    if (d->open_lock_channel(nullptr) != 0) return set_error(err_comm, error);
    return 0;
}

std::uint64_t nmx_detach_handle::prepare(qvo_error* error) {
    clear_error(error);
    nmx_handle* d = device();
    if (!d) return set_error(err_invalid_handle, error);
    busy_retries_ = 0;
    std::uint8_t ready = 0;
    int result = 0;
    for (;;) {
        result = ioctl_nr151(d->device_handle(), &ready);
        if ((result >= 0 && ready) || (result < 0 && result != -EBUSY)) break;
        if (!retry_busy()) break;
    }
    if (result < 0) return error_from_errno(result, error);
    if (!ready) return set_error(err_busy, error);

    std::uint8_t force = 0;
    cached_u8(a_force, &force);
    trim_stopped_ = false;
    bool trim_running = false;
    const bool off = false;
    if (host_trim(&trim_running, nullptr) && trim_running) trim_stopped_ = host_trim(nullptr, &off);

    const std::uint32_t removal = remove_os_disk(d->device_handle());
    if (removal != 0 && !force) {
        // Finish, which resumes trim, is owed only after a successful
        // prepare: resume it here so a refused detach never leaves it paused.
        if (trim_stopped_) {
            const bool on = true;
            host_trim(nullptr, &on);
            trim_stopped_ = false;
        }
        return set_error(removal == ERROR_ACCESS_DENIED ? err_permission : err_busy, error);
    }
    return 0;
}

std::uint64_t nmx_detach_handle::run(qvo_error* error) {
    nmx_handle* d = device();
    if (!d) return set_error(err_invalid_handle, error);
    int result = ioctl_detach(d->device_handle());
    while (result == -EBUSY && retry_busy()) result = ioctl_detach(d->device_handle());
    return result < 0 ? error_from_errno(result, error) : 0;
}

std::uint64_t nmx_detach_handle::finish(qvo_error* error) {
    clear_error(error);
    if (trim_stopped_) {
        const bool on = true;
        host_trim(nullptr, &on);
        trim_stopped_ = false;
    }
    return 0;
}

std::uint8_t nmx_detach_handle::progress() {
    api::state_record status{};
    if (!read_status(&status)) return 0;
    const std::uint32_t pct = status.progress;
    return static_cast<std::uint8_t>(pct > 99 ? 99 : pct);
}

}  // namespace kbl

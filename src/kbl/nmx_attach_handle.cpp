// The attach operation's properties, check, run and progress.
#include "kbl/nmx_attach_handle.h"

#include <new>

#include "kbl/error_table.h"
#include "kbl/record.h"
#include "kbl/requests.h"

namespace kbl {
namespace {

constexpr std::uint32_t a_auto_online = 145, a_internal_146 = 146, a_read_only = 147,
                        a_scan_mode = 148;
const std::uint16_t group_1[] = {1, a_auto_online, a_internal_146, a_read_only, a_scan_mode, 0};
const std::uint16_t* const attach_rows[] = {group_1};

void attach_tables_free() {
    release_kind_tables(nmx_attach_tables());
}

constexpr std::uint64_t err_already = 26, err_no_lebmap = 31, err_old_format = 47,
                        err_needs_scan = 48;

// Phases of the driver's attach in the device status, and the share of the
// whole each covers.
float phase_progress(std::uint32_t phase, std::uint32_t pct) {
    switch (phase) {
        case 2: return static_cast<float>(pct) * 0.1f;
        case 4: return 10.0f + static_cast<float>(pct) * 0.1f;
        case 5: return 20.0f + static_cast<float>(pct) * 0.8f;
        default: return 0.0f;
    }
}

}  // namespace

kind_tables& nmx_attach_tables() {
    static kind_tables tables;
    return tables;
}

bool nmx_attach_tables_init() {
    return init_kind_tables(nmx_attach_tables(), attach_rows, std::size(attach_rows),
                            attach_tables_free);
}

nmx_attach_handle::nmx_attach_handle(handle_base* device) : nmx_device_operation(device) {
    set_u8_flag(a_auto_online, 1);
    set_u8_flag(a_internal_146, 1);
    set_u8_flag(a_read_only, 0);
    set_u64_value(a_scan_mode, attach_scan_default);
    record_group_code(1, 0, nullptr);
}

std::uint64_t nmx_attach_handle::create(handle_base* device, nmx_attach_handle** out,
                                        qvo_error* error) {
    *out = new (std::nothrow) nmx_attach_handle(device);
    return *out ? 0 : set_error(err_no_memory, error);
}

std::uint64_t nmx_attach_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                                 qvo_error* error) {
    return kind_attribute_group(nmx_attach_tables(), attribute, group, error);
}

std::uint64_t nmx_attach_handle::set_u8(std::uint32_t attribute, std::uint8_t value,
                                        qvo_error* error) {
    clear_error(error);
    if (attribute < a_auto_online || attribute > a_read_only)
        return handle_base::set_u8(attribute, value, error);
    set_u8_flag(attribute, value ? 1 : 0);
    return 0;
}

std::uint64_t nmx_attach_handle::set_u64(std::uint32_t attribute, std::uint64_t value,
                                         qvo_error* error) {
    clear_error(error);
    if (attribute != a_scan_mode) return handle_base::set_u64(attribute, value, error);
    set_u64_value(a_scan_mode, value);
    return 0;
}

std::uint32_t nmx_attach_handle::request_flags() const {
    std::uint8_t flag = 0;
    std::uint64_t mode = 0;
    std::uint32_t flags = 0;
    if (cached_u8(a_auto_online, &flag) && flag) flags |= 0x01;
    cached_u64(a_scan_mode, &mode);
    if (mode == attach_force_rescan) flags |= 0x04;
    if (mode == attach_clean_only) flags |= 0x08;
    if (cached_u8(a_internal_146, &flag) && !flag) flags |= 0x20;
    if (cached_u8(a_read_only, &flag) && flag) flags |= 0x40;
    return flags;
}

std::uint64_t nmx_attach_handle::check(qvo_error* error) {
    nmx_handle* d = device();
    if (!d) return set_error(err_invalid_handle, error);
    std::uint64_t state = 0;
    if (std::uint64_t code = d->read_nmx_state(&state, error)) return code;
    if (state == nmx_state_attached) return set_error(err_already, error);
    if (state == nmx_state_failed || state == nmx_state_minimal)
        return set_error(err_bad_state, error);
    if (d->open_lock_channel(nullptr) != 0) return set_error(err_comm, error);
    return 0;
}

std::uint64_t nmx_attach_handle::run(qvo_error* error) {
    nmx_handle* d = device();
    if (!d) return set_error(err_invalid_handle, error);
    const std::uint32_t flags = request_flags();
    // Without a persistent LEB map there is nothing to attach; a failed
    // question is left for the attach itself to answer.
    if (ioctl_nr41(d->lock_channel()) == -2) return set_error(err_no_lebmap, error);
    const int result = ioctl_attach(d->device_handle(), flags);
    if (result < 0) {
        if (result == -2) return set_error(err_old_format, error);
        if (result == -11) return set_error(err_needs_scan, error);
        return error_from_errno(result, error);
    }
    // Waiting for each storage unit's disk needs the unit objects, which
    // this library does not make yet: the attach ends once the driver has it.
    return 0;
}

std::uint8_t nmx_attach_handle::progress() {
    api::state_record status{};
    if (!read_status(&status)) return 0;
    const float p = phase_progress(status.state, status.progress);
    return static_cast<std::uint8_t>(p);
}

}  // namespace kbl

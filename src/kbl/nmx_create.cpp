// Exported creators and the walk over the machine's devices.
#include "kbl/control_device.h"
#include "kbl/error_table.h"
#include "kbl/nmx_handle.h"
#include "kbl/nmx_tables.h"

using namespace kbl;

namespace {
// The gather flag is stored for clients that set it; no device code reads it.
bool gather_os_storage_fields = true;
}  // namespace

extern "C" {

std::uint64_t kbl_nmx_create_by_name(const char* name, kbl_handle** out, qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(err_invalid_input, error);
    if (!nmx_tables_init()) return set_error(err_no_memory, error);
    nmx_handle* h = nullptr;
    const std::uint64_t code = nmx_handle::create_by_name(&h, error, name);
    *out = h;
    return code;
}

std::uint64_t kbl_nmx_create_by_index(std::int32_t number, kbl_handle** out, qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(err_invalid_input, error);
    if (!nmx_tables_init()) return set_error(err_no_memory, error);
    nmx_handle* h = nullptr;
    const std::uint64_t code = nmx_handle::create_by_index(&h, error, static_cast<std::uint32_t>(number));
    *out = h;
    return code;
}

std::uint64_t kbl_nmx_create_by_copy(kbl_handle* source, kbl_handle** out, qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(err_invalid_input, error);
    if (!nmx_tables_init()) return set_error(err_no_memory, error);
    nmx_handle* h = nullptr;
    const std::uint64_t code = nmx_handle::create_by_copy(&h, error, source);
    *out = h;
    return code;
}

std::uint64_t kbl_nmx_create_by_vsu(kbl_handle*, kbl_handle** out, qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(err_invalid_input, error);
    if (!nmx_tables_init()) return set_error(err_no_memory, error);
    // No storage unit handles exist in this library: any handle is of the wrong class.
    *out = nullptr;
    return err_invalid_handle;
}

bool kbl_nmx_iterate(kbl_handle** cursor, bool destroy_previous, qvo_error* error) {
    clear_error(error);
    if (!cursor) return false;
    if (!nmx_tables_init()) {
        set_error(err_no_memory, error);
        return false;
    }
    std::int32_t start = 0;
    if (nmx_handle* previous = as_nmx_handle(*cursor)) {
        start = previous->iteration_number() + 1;
        if (destroy_previous) delete previous;
    }
    *cursor = nullptr;
    for (std::int32_t n = start; n < max_control_devices; ++n) {
        nmx_handle* h = nullptr;
        if (nmx_handle::create_by_index(&h, nullptr, static_cast<std::uint32_t>(n)) == 0) {
            h->set_iteration_number(n);
            *cursor = h;
            return true;
        }
    }
    return false;
}

std::uint64_t kbl_nmx_get_raw_handle(kbl_handle* handle, std::uint32_t* raw, qvo_error* error) {
    clear_error(error);
    nmx_handle* h = as_nmx_handle(handle);
    if (!h) return set_error(err_invalid_handle, error);
    if (!h->is_open(nullptr)) return err_invalid_handle;
    if (raw) *raw = static_cast<std::uint32_t>(h->device_handle());
    return 0;
}

std::uint64_t kbl_nmx_set_gather_os_storage_fields(bool flag, qvo_error* error) {
    clear_error(error);
    if (!nmx_tables_init()) return set_error(err_no_memory, error);
    gather_os_storage_fields = flag;
    return 0;
}

}  // extern "C"

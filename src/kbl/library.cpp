// Start-up and shutdown of the library, driver presence, handle destruction
// and the host handle's creator.
#include <cstdint>

#include "kbl/accessors.h"
#include "kbl/control_device.h"
#include "kbl/error_table.h"
#include "kbl/handle_base.h"
#include "kbl/host_handle.h"
#include "kbl/kbl_os.h"
#include "kbl/library_state.h"
#include "kbl/nmx_handle.h"
#include "kbl/nmx_tables.h"

namespace kbl {
namespace {

// The first control device that opens, or -1.
int first_control_device() {
    for (int n = 0; n < max_control_devices; ++n) {
        if (control_device* device = open_control_device(static_cast<unsigned>(n))) {
            close_control_device(device);
            return n;
        }
    }
    return -1;
}

// True when the first device that can be opened reports an incompatible API.
bool api_mismatch() {
    for (int n = 0; n < max_control_devices; ++n) {
        if (!nmx_tables_init()) continue;
        nmx_handle* h = nullptr;
        if (nmx_handle::create_by_index(&h, nullptr, static_cast<std::uint32_t>(n)) != 0) continue;
        if (h->open(nullptr) != 0) {
            delete h;
            continue;
        }
        const bool mismatch = kbl_has_ioctl_api_compatible(h, nullptr) && !kbl_ioctl_api_compatible(h, nullptr);
        h->close(nullptr);
        delete h;
        return mismatch;
    }
    return false;
}

}  // namespace
}  // namespace kbl

using namespace kbl;

extern "C" {

std::uint64_t kbl_init(std::uint64_t access_code, qvo_error* error) {
    clear_error(error);
    init_status_messages();
    load_access_code_setting();
    set_client_access_code(access_code);
    if (std::uint64_t code = kbl_os_init(library_access_code(), error)) return code;
    register_message_provider(status_message, 8);
    if (first_control_device() < 0) return set_error(err_driver_not_loaded, error);
    if (api_mismatch()) return set_error(err_api_mismatch, error);
    return 0;
}

void kbl_fini() {
    set_client_access_code(0);
    run_cleanups();
    kbl_os_fini();
}

bool kbl_is_driver_loaded() { return first_control_device() >= 0; }

std::uint64_t kbl_destroy(kbl_handle** handle, qvo_error* error) {
    clear_error(error);
    if (!handle || !handle_base::is_live(*handle)) return set_error(err_invalid_handle, error);
    delete *handle;
    *handle = nullptr;
    return 0;
}

std::uint64_t kbl_os_destroy(kbl_handle** handle, qvo_error* error) { return kbl_destroy(handle, error); }

std::uint64_t kbl_host_create(kbl_handle** host, qvo_error* error) {
    clear_error(error);
    if (!host) return set_error(err_invalid_input, error);
    if (!host_tables_init()) return set_error(err_no_memory, error);
    host_handle* h = nullptr;
    const std::uint64_t code = host_handle::create(&h, error);
    if (code == 0) *host = h;
    return code;
}

}  // extern "C"

// The firmware-update operation's creator and validation exports; its
// properties' accessors come from the export table.
#include "kbl/error_table.h"
#include "kbl/nmx_update_handle.h"

using kbl::clear_error;
using kbl::set_error;

extern "C" {

std::uint64_t kbl_nmx_update_create_from_qfw(kbl_handle* device, const char* path, kbl_handle** out,
                                             qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(kbl::err_invalid_input, error);
    if (!device) return set_error(kbl::err_invalid_handle, error);  // out untouched
    kbl::nmx_update_handle* h = nullptr;
    const std::uint64_t code = kbl::nmx_update_handle::create(device, path, &h, error);
    *out = h;
    return code;
}

std::uint64_t kbl_nmx_update_validate(kbl_handle* update, qvo_error* error) {
    clear_error(error);
    if (!kbl::nmx_update_tables_init()) return set_error(kbl::err_no_memory, error);
    kbl::nmx_update_handle* h = kbl::as_nmx_update_handle(update);
    if (!h) return set_error(kbl::err_invalid_handle, error);
    return h->validate(error);
}

}  // extern "C"

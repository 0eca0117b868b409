// The format operation's creator and validation exports; its properties'
// accessors come from the export table.
#include "kbl/error_table.h"
#include "kbl/nmx_format_handle.h"

using kbl::clear_error;
using kbl::set_error;

extern "C" {

std::uint64_t kbl_nmx_format_create(kbl_handle* device, kbl_handle** out, qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(kbl::err_invalid_input, error);
    kbl::nmx_format_handle* h = nullptr;
    const std::uint64_t code = kbl::nmx_format_handle::create(device, &h, error);
    *out = h;
    return code;
}

std::uint64_t kbl_nmx_format_validate(kbl_handle* format, qvo_error* error) {
    clear_error(error);
    kbl::nmx_format_handle* h = kbl::as_nmx_format_handle(format);
    if (!h) return set_error(kbl::err_invalid_handle, error);
    return h->validate(error);
}

}  // extern "C"

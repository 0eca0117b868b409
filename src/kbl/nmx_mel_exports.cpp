// Exports of the media-event-log object; its option setters come from the
// export table.
#include "kbl/error_table.h"
#include "kbl/kbl.h"
#include "kbl/nmx_mel_handle.h"

using kbl::clear_error;
using kbl::set_error;

namespace {

kbl::nmx_mel_handle* mel_of(kbl_handle* h, qvo_error* error, std::uint64_t* code) {
    clear_error(error);
    *code = 0;
    if (!kbl::nmx_mel_tables_init()) {
        *code = set_error(kbl::err_no_memory, error);
        return nullptr;
    }
    kbl::nmx_mel_handle* mel = kbl::as_nmx_mel_handle(h);
    if (!mel) *code = set_error(kbl::err_invalid_handle, error);
    return mel;
}

}  // namespace

extern "C" {

std::uint64_t kbl_nmx_mel_create(kbl_handle** out, qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(kbl::err_invalid_input, error);
    if (!kbl::nmx_mel_tables_init()) return set_error(kbl::err_no_memory, error);
    kbl::nmx_mel_handle* mel = nullptr;
    const std::uint64_t code = kbl::nmx_mel_handle::create(&mel, error);
    *out = mel;
    return code;
}

std::uint64_t kbl_nmx_mel_read_from_nmx(kbl_handle* h, kbl_handle* device, qvo_error* error) {
    std::uint64_t code = 0;
    kbl::nmx_mel_handle* mel = mel_of(h, error, &code);
    return mel ? mel->read_from_nmx(device, error) : code;
}

std::uint64_t kbl_nmx_mel_read_from_xml(kbl_handle* h, const char* text, qvo_error* error) {
    std::uint64_t code = 0;
    kbl::nmx_mel_handle* mel = mel_of(h, error, &code);
    return mel ? mel->read_from_xml(text) : code;
}

std::uint64_t kbl_nmx_mel_write_to_nmx(kbl_handle* h, kbl_handle* device, qvo_error* error) {
    std::uint64_t code = 0;
    kbl::nmx_mel_handle* mel = mel_of(h, error, &code);
    return mel ? mel->write_to_nmx(device, error) : code;
}

std::uint64_t kbl_nmx_mel_write_to_xml(kbl_handle* h, const char** text, qvo_error* error) {
    std::uint64_t code = 0;
    kbl::nmx_mel_handle* mel = mel_of(h, error, &code);
    if (!mel) return code;
    if (!text) return set_error(kbl::err_invalid_input, error);
    return mel->write_to_xml(text, error);
}

}  // extern "C"

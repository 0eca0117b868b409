// The attach and detach operations' creators; their properties' accessors
// come from the export table.
#include "kbl/error_table.h"
#include "kbl/kbl.h"
#include "kbl/nmx_attach_handle.h"
#include "kbl/nmx_detach_handle.h"

using kbl::clear_error;
using kbl::set_error;

namespace {

// The creators keep the caller's device handle without examining it: the
// operation's check refuses a bad one.
template <typename Operation>
std::uint64_t create_operation(bool (*tables_init)(), kbl_handle* device, kbl_handle** out,
                               qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(kbl::err_invalid_input, error);
    if (!tables_init()) return set_error(kbl::err_no_memory, error);
    Operation* op = nullptr;
    const std::uint64_t code = Operation::create(device, &op, error);
    *out = op;
    return code;
}

}  // namespace

extern "C" {

std::uint64_t kbl_nmx_attach_create(kbl_handle* device, kbl_handle** out, qvo_error* error) {
    return create_operation<kbl::nmx_attach_handle>(kbl::nmx_attach_tables_init, device, out,
                                                    error);
}

std::uint64_t kbl_nmx_detach_create(kbl_handle* device, kbl_handle** out, qvo_error* error) {
    return create_operation<kbl::nmx_detach_handle>(kbl::nmx_detach_tables_init, device, out,
                                                    error);
}

}  // extern "C"

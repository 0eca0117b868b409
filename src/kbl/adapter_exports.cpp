// Exports of the board kinds: the adapter creator, the register-level
// creators and iterators (boards reached without the driver, which this
// platform does not offer), and the ordering of boards and devices by serial
// number.
#include <cstring>

#include "kbl/adapter_handle.h"
#include "kbl/error_table.h"
#include "kbl/kbl.h"

using kbl::clear_error;
using kbl::set_error;

namespace {

constexpr std::uint64_t err_not_on_this_os = 15;

std::uint64_t register_level_refused(kbl_handle** out, qvo_error* error) {
    clear_error(error);
    if (out) *out = nullptr;
    return set_error(err_not_on_this_os, error);
}

}  // namespace

extern "C" {

std::uint64_t kbl_adapter_create(kbl_handle* device, kbl_handle** out, qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(kbl::err_invalid_input, error);
    if (!kbl::adapter_tables_init()) return set_error(kbl::err_no_memory, error);
    kbl::adapter_handle* adapter = nullptr;
    const std::uint64_t code = kbl::adapter_handle::create_from_nmx(&adapter, error, device);
    *out = adapter;
    return code;
}

std::uint64_t kbl_csr_adapter_create(void*, kbl_handle** out, qvo_error* error) {
    return register_level_refused(out, error);
}

std::uint64_t kbl_csr_nmx_create_by_pci_addr_str(const void*, kbl_handle** out, qvo_error* error) {
    return register_level_refused(out, error);
}
std::uint64_t kbl_csr_nmx_create_by_copy(const void*, kbl_handle** out, qvo_error* error)
    __attribute__((alias("kbl_csr_nmx_create_by_pci_addr_str")));

std::uint64_t kbl_csr_nmx_create_by_pci_addr(std::uint32_t, std::uint32_t, std::uint32_t,
                                             std::uint32_t, kbl_handle** out, qvo_error* error) {
    return register_level_refused(out, error);
}

bool kbl_csr_nmx_iterate(kbl_handle** cursor, bool, qvo_error* error) {
    clear_error(error);
    if (cursor) *cursor = nullptr;
    return false;
}

bool kbl_csr_nand_module_iterate(kbl_handle*, kbl_handle** cursor, bool, qvo_error* error) {
    clear_error(error);
    if (cursor) *cursor = nullptr;
    return false;
}

// Orders boards and devices by serial number, compared as unsigned bytes; a
// serial number that cannot be read counts as the empty text, so two handles
// of one card, or two without serial numbers, compare equal.
int kbl_compare_nmx(kbl_handle* left, kbl_handle* right) {
    const int c = std::strcmp(kbl_serial_number(left, nullptr), kbl_serial_number(right, nullptr));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
int kbl_compare_adapter(kbl_handle*, kbl_handle*) __attribute__((alias("kbl_compare_nmx")));
int kbl_compare_csr_adapter(kbl_handle*, kbl_handle*) __attribute__((alias("kbl_compare_nmx")));
int kbl_compare_csr_nmx(kbl_handle*, kbl_handle*) __attribute__((alias("kbl_compare_nmx")));
int kbl_compare_csr_nand_module(kbl_handle*, kbl_handle*) __attribute__((alias("kbl_compare_nmx")));
int kbl_compare_nand_module(kbl_handle*, kbl_handle*) __attribute__((alias("kbl_compare_nmx")));

}  // extern "C"

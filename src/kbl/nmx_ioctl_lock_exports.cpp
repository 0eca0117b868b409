// Exports of the ioctl-lock object; its owner_pid accessors come from the
// export table.
#include "kbl/error_table.h"
#include "kbl/kbl.h"
#include "kbl/nmx_ioctl_lock_handle.h"

using kbl::clear_error;
using kbl::set_error;

namespace {

// The object operations' prologue: the tables, then the object by its class.
kbl::nmx_ioctl_lock_handle* lock_of(kbl_handle* h, qvo_error* error, std::uint64_t* code) {
    clear_error(error);
    *code = 0;
    if (!kbl::nmx_ioctl_lock_tables_init()) {
        *code = set_error(kbl::err_no_memory, error);
        return nullptr;
    }
    kbl::nmx_ioctl_lock_handle* lock = kbl::as_nmx_ioctl_lock_handle(h);
    if (!lock) *code = set_error(kbl::err_invalid_handle, error);
    return lock;
}

}  // namespace

extern "C" {

std::uint64_t kbl_nmx_ioctl_lock_create_by_name(const char* name, kbl_handle** out,
                                                qvo_error* error) {
    clear_error(error);
    if (!out) return set_error(kbl::err_invalid_input, error);
    if (!kbl::nmx_ioctl_lock_tables_init()) return set_error(kbl::err_no_memory, error);
    kbl::nmx_ioctl_lock_handle* lock = nullptr;
    const std::uint64_t code = kbl::nmx_ioctl_lock_handle::create_by_name(name, &lock, error);
    *out = lock;
    return code;
}

std::uint64_t kbl_nmx_ioctl_lock_query(kbl_handle* h, bool* held, qvo_error* error) {
    std::uint64_t code = 0;
    kbl::nmx_ioctl_lock_handle* lock = lock_of(h, error, &code);
    if (!lock) return code;
    bool answer = false;
    code = lock->query(&answer, error);
    if (held) *held = answer;
    return code;
}

std::uint64_t kbl_nmx_ioctl_lock_acquire(kbl_handle* h, bool* taken, qvo_error* error) {
    std::uint64_t code = 0;
    kbl::nmx_ioctl_lock_handle* lock = lock_of(h, error, &code);
    if (!lock) return code;
    bool answer = false;
    code = lock->acquire(&answer, error);
    if (taken) *taken = answer;
    return code;
}

std::uint64_t kbl_nmx_ioctl_lock_release(kbl_handle* h, qvo_error* error) {
    std::uint64_t code = 0;
    kbl::nmx_ioctl_lock_handle* lock = lock_of(h, error, &code);
    return lock ? lock->release(error) : code;
}

std::uint64_t kbl_nmx_ioctl_lock_clear_lock(kbl_handle* h, qvo_error* error) {
    std::uint64_t code = 0;
    kbl::nmx_ioctl_lock_handle* lock = lock_of(h, error, &code);
    return lock ? lock->clear_lock(error) : code;
}

}  // extern "C"

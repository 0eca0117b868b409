#include "lib/qvo_mgmt/binding/kbl_binding.h"

#include "lib/qvo_mgmt/binding/kbl_fallbacks.h"
#include "lib/qvo_mgmt/binding/kbl_libkbl.h"
#include "lib/qvo_mgmt/binding/kbl_libqvo.h"

namespace qvo {

kbl_interface* kbl_backend = nullptr;

}  // namespace qvo

namespace {

constexpr std::uint64_t err_library_unavailable = 21;

// Ends the use of the bound backend and destroys it.
void drop_backend() {
    qvo::kbl_interface* backend = qvo::kbl_backend;
    if (!backend) return;
    qvo::kbl_backend = nullptr;
    backend->kbl_fini();
    delete backend;
}

}  // namespace

extern "C" {

std::uint64_t kbl_init(std::uint64_t access_code, qvo_error* error) {
    // A second start without a stop would leave the first backend, and its
    // library reference, bound to nothing: stop it first.
    drop_backend();
    qvo::kbl_backend = qvo::make_kbl_libkbl();
    if (!qvo::kbl_backend) qvo::kbl_backend = qvo::make_kbl_libqvo();
    if (!qvo::kbl_backend) return qvo::set_error(err_library_unavailable, error);
    // The backend stays bound whatever the library answers (27: no driver yet).
    return qvo::kbl_backend->kbl_init(access_code, error);
}

void kbl_fini() {
    drop_backend();
}

std::uint64_t kbl_destroy(kbl_handle** handle, qvo_error* error) {
    if (!qvo::kbl_backend) return qvo::set_error(qvo::kbl_not_implemented, error);
    return qvo::kbl_backend->kbl_destroy(handle, error);
}
}

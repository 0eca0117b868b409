// The agent's own start, stop and destroy of the device library: kbl_init
// binds the process-wide backend (the library, else the older SDK, else
// error 21), kbl_fini drops it with its library reference, kbl_destroy
// forwards to it. Called on the service's run thread only.
#pragma once

#include <cstdint>

#include "kbl/kbl.h"

extern "C" {

std::uint64_t kbl_init(std::uint64_t access_code, qvo_error* error);
void kbl_fini();
std::uint64_t kbl_destroy(kbl_handle** handle, qvo_error* error);
}

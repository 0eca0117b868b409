// The operating-system storage layer carried by the device library: the
// host's disks behind the kbl_os_* functions. It shares the library's error
// record, message tables and handle base.
#pragma once

#include <cstdint>

#include "kbl/kbl.h"

extern "C" {

// Starts the layer once per process with the access code for its restricted
// attributes; a second call answers 0. 13 when it cannot start.
std::uint64_t kbl_os_init(std::uint64_t access_code, qvo_error* error);
// Runs the layer's clean-ups and marks it stopped; nothing when not started.
void kbl_os_fini();
std::uint64_t kbl_os_destroy(kbl_handle** handle, qvo_error* error);

}  // extern "C"

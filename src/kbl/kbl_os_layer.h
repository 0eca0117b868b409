// Internal state of the storage layer shared by its files.
#pragma once

#include <cstdint>

namespace kbl_os {

bool layer_started();
// The access code the layer was started with (restricted disk attributes).
std::uint64_t access_code();
// Clean-ups run by kbl_os_fini, in registration order.
void register_cleanup(void (*callback)());

}  // namespace kbl_os

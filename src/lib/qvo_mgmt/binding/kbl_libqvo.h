// The backend over the older device SDK, which kbl_init binds when the
// device library cannot be loaded.
#pragma once

#include "lib/qvo_mgmt/binding/kbl_interface.h"

namespace qvo {

// A new backend over the older SDK, or null when it cannot be bound.
kbl_interface* make_kbl_libqvo();

}  // namespace qvo

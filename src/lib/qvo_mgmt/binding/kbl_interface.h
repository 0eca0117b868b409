// The device library as the agent calls it: one operation per bound function
// but kbl_is_driver_loaded, in symbol-table order, each taking exactly the
// library function's arguments. Backends: the loaded library (kbl_libkbl)
// and, later, the older SDK.
#pragma once

#include <cstdint>

#include "kbl/kbl.h"

namespace qvo {

class kbl_interface {
public:
    virtual ~kbl_interface() = default;

#include "lib/qvo_mgmt/binding/kbl_interface_gen.h"
};

// The backend in use, bound by kbl_init and dropped by kbl_fini on the
// service's run thread while no other thread calls the library; null when
// none is bound.
extern kbl_interface* kbl_backend;

}  // namespace qvo

#include "lib/qvo_mgmt/binding/kbl_libqvo.h"

namespace qvo {

// This build carries no backend over the older SDK: it is never bound.
kbl_interface* make_kbl_libqvo() {
    return nullptr;
}

}  // namespace qvo

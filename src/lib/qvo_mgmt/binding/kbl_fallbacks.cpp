#include "lib/qvo_mgmt/binding/kbl_fallbacks.h"

namespace qvo {

int kbl_missing_compare(kbl_handle*, kbl_handle*) {
    return 0;
}

void kbl_missing_fini() {}

bool kbl_missing_driver_loaded() {
    return false;
}

}  // namespace qvo

// The first storage unit's disk name.
#include "util/common/util_unit_name.h"

namespace qvo::util {

bool util_unit_disk_name(kbl_handle*, std::string*) {
    return false;
}

}  // namespace qvo::util

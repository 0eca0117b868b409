// The name of the block device the operating system made for a device's
// first storage unit, for the attach and detach programs' result lines.
#pragma once

#include <string>

#include "kbl/kbl.h"

namespace qvo::util {

// False when the device has no unit whose disk name is known. The device
// library offers no storage-unit handles yet, so no name is known and the
// programs fall back to the operand.
bool util_unit_disk_name(kbl_handle* device, std::string* name);

}  // namespace qvo::util

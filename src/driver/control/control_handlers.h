// Every handler the control request table names, for the table the build
// generates from the control-request contract's table.
#pragma once

#include "driver/control/control_device.h"

#include <cerrno>
#include "driver/control/bdev_requests.h"
#include "driver/control/control_ioctl.h"
#include "driver/control/format_requests.h"
#include "driver/control/info_requests.h"
#include "driver/control/leb_requests.h"
#include "driver/control/lebmap_requests.h"
#include "driver/control/ll_requests.h"
#include "driver/control/mgmt_fw_family.h"
#include "driver/control/mgmt_ioctl.h"
#include "driver/control/nv_requests.h"
#include "driver/control/param_requests.h"
#include "driver/control/pci_requests.h"

namespace qvo::driver {

inline constexpr int result_not_built = -EOPNOTSUPP, result_unsupported = -ENOTTY,
                     result_refused = -EINVAL;

}  // namespace qvo::driver

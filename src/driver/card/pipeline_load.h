// The NAND pipeline's part of driver load and unload: the two driver-wide
// caches of requests and I/O contexts, and the driver's operations table of
// the controller floor (ctrl/pipeline_ops.h), filled here by member name
// from the pipeline and the flash translation layer.
//
// Thread safety: run at driver load and unload, before any card starts and
// after every card stopped.
#pragma once

#include "driver/ctrl/pipeline_ops.h"

namespace qvo::driver {

// The driver's operations table: every member over the pipeline and the
// flash translation layer.
const pipeline_ops& pipeline_ops_driver();

// 0, or -12 when a cache cannot be made (nothing is left set). Installs the
// driver's operations table.
int pipeline_global_init();
// Reinstalls the table that was in use before load and destroys the caches.
void pipeline_global_fini();

}  // namespace qvo::driver

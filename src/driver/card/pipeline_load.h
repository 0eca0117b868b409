// The NAND pipeline's part of driver load and unload: the two driver-wide
// caches of requests and I/O contexts, and the pipeline's members of the
// channel bring-up's hook table (queues, erase-block set-up, requests).
// Members owned by other parts of the pipeline are left as they are.
//
// Thread safety: run at driver load and unload, before any card starts and
// after every card stopped.
#pragma once

namespace qvo::driver {

// 0, or -12 when a cache cannot be made (nothing is left set).
int pipeline_global_init();
// Restores the hook members set at load and destroys the caches.
void pipeline_global_fini();

}  // namespace qvo::driver

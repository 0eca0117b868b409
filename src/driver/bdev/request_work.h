// The pipeline's members of the controller floor's operations
// (ctrl/pipeline_ops.h): the channel threads' table over the issue path and
// the erase-block tables, and the issue path's quiesce calls of channel
// stop. The driver's table is filled from these at driver load
// (card/pipeline_load.cpp).
//
// Thread safety: the calls follow the members' comments in channel_work.h
// and pipeline_hooks.h.
#pragma once

#include "driver/ctrl/channel_work.h"

namespace qvo::driver {

// The channel threads' table over the driver's pipeline, filled by member.
channel_work pipeline_channel_work();

// Under the submit lock: closes the open write (always 0).
int request_submit_close(nand_dev* nd);
// Waits until the flush ring has drained: 0, or what the wait gives.
int request_flush_wait(nand_dev* nd);

}  // namespace qvo::driver

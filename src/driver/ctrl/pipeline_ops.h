// Everything the controller floor calls of the floors above it (the NAND
// request pipeline and the flash translation layer), as one constant table
// of functions: the channel bring-up's members (pipeline_hooks.h) and the
// channel threads' members (channel_work.h).
//
// The driver's table is filled by member name where every floor is in
// reach (card/pipeline_load.cpp) and installed at driver load; before that,
// and after unload, the table of a card without a pipeline is in use.
//
// Thread safety: a table is installed before any card starts and stays
// installed until every card stopped (tests install theirs around cards of
// their own). Installed tables are never changed.
#pragma once

#include "driver/ctrl/channel_work.h"
#include "driver/ctrl/pipeline_hooks.h"

namespace qvo::driver {

struct pipeline_ops {
    pipeline_hooks bring_up;
    channel_work work;
};

// The table of a card without a request pipeline.
const pipeline_ops& pipeline_ops_none();
const pipeline_ops& pipeline_ops_current();
// Installs `ops` (none: the table of a card without a pipeline), which must
// outlive its use; returns the table it replaces.
const pipeline_ops* pipeline_ops_install(const pipeline_ops* ops);

}  // namespace qvo::driver

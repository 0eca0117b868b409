// What channel bring-up needs of the NAND request pipeline and the flash
// translation layer, as a table of functions. The pipeline fills the table
// when it exists; until then every member answers -95 (not supported), so
// the card runs in the state the channel bring-up gives for that error
// (minimal mode, general channel initialisation failure) and nothing is
// pretended.
//
// Thread safety: the table is set at driver load, before any card starts.
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct pipeline_hooks {
    // Creates the card's request queues ("High Priority Q" ... "Fail Q").
    int (*nand_queues_init)(nand_dev* nd);
    // Preallocates the card's requests.
    int (*nand_requests_init)(nand_dev* nd);
    // Builds the erase-block tables.
    int (*nand_dev_eb_init)(nand_dev* nd);
};

const pipeline_hooks& pipeline_hooks_current();
// Replaces the table (the pipeline at load; tests).
void pipeline_hooks_set(const pipeline_hooks& hooks);

}  // namespace qvo::driver

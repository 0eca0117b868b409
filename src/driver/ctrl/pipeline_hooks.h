// What channel bring-up needs of the NAND request pipeline and the flash
// translation layer, as a table of functions; part of the pipeline's
// operations (pipeline_ops.h). In the table of a card without a pipeline the
// set-up members answer -95 (not supported), so the card runs in the state
// the channel bring-up gives for that error and nothing is pretended; the
// quiesce members answer for a channel with no requests.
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
    // Above 0 while requests are outstanding, wait for an earlier write's
    // flush or for a read-retry slot; 0 when the channel is idle.
    int (*requests_pending)(nand_dev* nd);
    // Under the submit lock: closes the open write and marks the command
    // queue's open slots done, updating the queue credit.
    int (*submit_close)(nand_dev* nd);
    // Waits until the flush ring has drained.
    int (*flush_wait)(nand_dev* nd);
    // Stops the DMA engines and resets them.
    int (*engine_reset)(nand_dev* nd);
    // Creates the card's LEB map with its erase-block tables (a failure
    // leaves the card in minimal mode).
    int (*media_map_alloc)(nand_dev* nd);
    // Loads what the card keeps about itself on the media (the LEB map and
    // the NV data) once the channel runs.
    int (*media_data_load)(nand_dev* nd);
    // Makes the card's read-retry map (0, or -12 without memory).
    int (*retry_map_alloc)(nand_dev* nd);
    // Frees it; nothing when there is none.
    void (*retry_map_free)(nand_dev* nd);
};

// The bring-up part of the pipeline operations in use.
const pipeline_hooks& pipeline_hooks_current();

}  // namespace qvo::driver

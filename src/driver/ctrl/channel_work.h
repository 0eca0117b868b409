// What the channel threads need of the request pipeline, as a table of
// functions: finishing and issuing requests, the oldest issued request and
// flush for the watchdog, gathering and failing every outstanding request of
// a failed channel, the owner's hooks, and the erase-block and page-program
// calls that prime the write path.
//
// The table starts out filled from the parts of the pipeline that exist
// (the erase-block tables); every other member answers as a channel with no
// requests: nothing finishes, nothing is issued, nothing is outstanding, and
// a page program is not supported (-95). A card without erase-block tables
// has no mapped erase block.
//
// Thread safety: the table is set at driver load, before any channel
// starts (tests set it around a started channel of their own).
#pragma once

#include <cstdint>
#include <vector>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

struct nand_request;

// The issued request with the smallest issue sequence, as the watchdog sees it.
struct watchdog_request {
    nand_request* request = nullptr;
    std::uint64_t issue_us = 0;
};

// The oldest entry of the flush ring, and the ring's indexes.
struct watchdog_flush {
    std::uint16_t position[3] = {};  // first, second, third 16-bit fields
    std::uint32_t bank = 0;
    std::uint32_t tag = 0;
    std::uint32_t sequence = 0;
    std::uint64_t issue_us = 0;
    std::uint32_t consumer = 0;
    std::uint32_t producer = 0;
};

struct channel_work {
    // Finishes the requests that completed, in order; true when any did.
    // Called by the service pass when completions are waiting.
    bool (*complete_pass)(nand_dev* nd);
    // Requests queued for issue and not yet handed to the hardware.
    std::int32_t (*pending_count)(nand_dev* nd);
    // REQUIRES: the submit lock. Issues pending requests; the number issued.
    int (*issue_loop)(nand_dev* nd);
    // REQUIRES: the submit lock. Closes the open write.
    void (*write_close)(nand_dev* nd);
    // REQUIRES: the submit lock. Moves finished flushes on and updates the
    // command-queue credit.
    void (*flush_progress)(nand_dev* nd);
    // The oldest issued request; false when none is outstanding.
    bool (*oldest_request)(nand_dev* nd, watchdog_request* out);
    // Dumps a request, each line starting with `prefix`.
    void (*request_dump)(nand_dev* nd, nand_request* request, const char* prefix);
    // The oldest flush ring entry; `locked` reads it under the flush lock.
    // False when the ring is empty.
    bool (*oldest_flush)(nand_dev* nd, bool locked, watchdog_flush* out);
    // REQUIRES: the submit lock. Takes every outstanding request (in-flight
    // table, issued, waiting, held and retry lists, flush-wait list) off its
    // list into `out`.
    void (*gather_outstanding)(nand_dev* nd, std::vector<nand_request*>* out);
    // Under the retire lock: unless it already failed, the request fails
    // with -5; it goes to the bad-state retire list. True when it failed now.
    bool (*fail_to_retire)(nand_dev* nd, nand_request* request);
    // Finishes a list of completed requests of one channel (per-CPU threads).
    void (*list_finish)(nand_dev* nd, std::vector<nand_request*>* requests);
    // The owner's hook for a channel state change.
    void (*state_changed)(nand_dev* nd, int state);
    // The owner's selection work, asked for by chan_selection.
    void (*selection_work)(nand_dev* nd);
    // The highest-numbered erase block whose retirement byte is 0: its
    // index, or -1 when there is none.
    std::int64_t (*mapped_block_last)(nand_dev* nd);
    std::uint8_t (*block_erase_state)(nand_dev* nd, std::uint32_t block);
    // Marks the block's last programmed page none and sets its erase state.
    void (*block_prime_done)(nand_dev* nd, std::uint32_t block, std::uint8_t erase_state);
    // What one page of bank `bank` of the block takes of the controller's
    // page buffer (its raw bytes): the priming fills the buffer's depth.
    std::uint32_t (*bank_page_count)(nand_dev* nd, std::uint32_t block, std::uint32_t bank);
    // Submits a program of `page` of `block` from `buffer` (page size
    // bytes): 0, or a negative errno when it cannot be submitted.
    int (*program_page)(nand_dev* nd, std::uint32_t block, std::uint32_t page, const void* buffer);
};

const channel_work& channel_work_current();
// Replaces the table (the pipeline at load; tests).
void channel_work_set(const channel_work& work);
// The table of a channel without a request pipeline.
channel_work channel_work_none();
// The table over the driver's own pipeline (the initial table).
channel_work channel_work_pipeline();

}  // namespace qvo::driver

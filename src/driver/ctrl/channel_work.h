// What the channel threads need of the request pipeline, as a table of
// functions: finishing and issuing requests, the oldest issued request and
// flush for the watchdog, gathering and failing every outstanding request of
// a failed channel, the owner's hooks, the erase-block and page-program
// calls that prime the write path, and the request records the record rings
// carry.
//
// The table is part of the pipeline's operations (pipeline_ops.h). In the
// table of a card without a pipeline every member answers as a channel with
// no requests: nothing finishes, nothing is issued, nothing is outstanding,
// no record names a request in flight, and a page program is not supported
// (-95). A card without erase-block tables has no mapped erase block.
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
    // The pipeline's page size in bytes; 0 without its geometry.
    std::uint32_t (*page_bytes)(nand_dev* nd);
    // Erase operations completed since the card started (the activity
    // indicators' erase traffic).
    std::uint32_t (*erases_completed)(nand_dev* nd);
    // The record rings counted one polling pass.
    void (*poll_counted)(nand_dev* nd);

    // Request records of the record rings, called by the ring's drain. The
    // int members return the drain's result bits (1 consumed, 5 consumed
    // with a request to finish); the bool members say whether a request in
    // flight took the record (false: nothing in flight has the tag).
    int (*record_short)(nand_dev* nd, std::uint32_t header);
    int (*record_detailed)(nand_dev* nd, const std::uint32_t* payload, unsigned pads);
    // `fail_map` (15 words) is none for a page programmed without failure.
    int (*record_programmed)(nand_dev* nd, unsigned bank, std::uint32_t counter,
                             const std::uint32_t* fail_map);
    // A failed program with its map of failed pads (15 words).
    int (*record_program_failed)(nand_dev* nd, unsigned bank, std::uint32_t counter,
                                 const std::uint32_t* map);
    int (*record_bank_done)(nand_dev* nd);
    bool (*record_uncorrectable)(nand_dev* nd, const std::uint32_t* payload);
    bool (*record_mismatch)(nand_dev* nd, const std::uint32_t* payload);
    bool (*record_pads_failed)(nand_dev* nd, unsigned tag, const std::uint64_t failed[8]);
};

// The table of a channel without a request pipeline.
channel_work channel_work_none();
// The channel threads' part of the pipeline operations in use.
const channel_work& channel_work_current();

}  // namespace qvo::driver

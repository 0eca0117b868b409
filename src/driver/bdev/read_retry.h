// Read retry: a read that completes with uncorrectable data (-1024) is not
// failed at once. The completion path asks `read_retry_decide` for every
// completed request before finishing it; an eligible read takes the retry
// entry of its (erase block, bank) location (retry_map.h) and is prepared
// again and queued at the head of its queue, first with shifted read levels
// when the card has them, then with the failing pad of its bank rebuilt
// from the bank's parity pad. A substitution that made a read succeed is
// remembered for the location (the block's `sticky` pad), so later reads
// start with it; one that stops working is dropped.
//
// Only one request works on a location at a time: others failing there
// wait on the read-retry queue ("RR Q") in arrival order and take the entry
// over when it is released. A read whose retries run out is logged, counted
// against its erase block and finished with its error.
//
// The location of a failed read and its error report (banks with
// uncorrectable data, banks fixable by parity, the failing pad, the multi-pad
// byte, the good-data amount) are written into the request by the
// completion path before it asks.
//
// This channel has no dynamic read-level tables: no equalization step is
// installed, so a retry goes straight to parity substitution, and a card
// without parity pads fails such a read after its first retry decision.
//
// Thread safety: the decision runs in the channel's completion context.
// Entry ownership and the read-retry queue are guarded by the queue set's
// read-retry lock, never held while a step is computed or a request
// resubmitted; `bank_read_failures` and the block flag change atomically.
#pragma once

#include <cstdint>

#include "driver/bdev/retry_map.h"

namespace qvo::driver {

struct nand_request;

// The services the retry uses, filled by member name. The defaults work on
// the card's own pipeline; tests replace them.
struct read_retry_ops {
    // Prepares the single request again and queues it at the head of its
    // queue; false when it cannot be prepared.
    bool (*resubmit)(nand_dev* nd, nand_request* req);
    // Hands a request that will not be retried (any more) to the completion
    // path, which finishes it with its error (-5 when it has none).
    void (*finish_failed)(nand_dev* nd, nand_request* req);
    // Next trial read levels for the entry's owner: false when none is
    // left. None installed: no equalization.
    bool (*eq_step)(nand_dev* nd, retry_entry* entry, nand_request* req);
    // Makes the owner's trial levels the location's remembered ones.
    void (*eq_commit)(nand_dev* nd, retry_entry* entry, nand_request* req);
    // The upper layer's urgent erase-block callback; none: the block is
    // flagged (0x8) for the log to look at.
    void (*urgent_block)(nand_dev* nd, std::uint16_t block);
};

read_retry_ops read_retry_ops_default();
const read_retry_ops& read_retry_ops_current();
void read_retry_ops_set(const read_retry_ops& ops);

// 1: finish the request now (success, not eligible, or retries exhausted);
// 0: it was resubmitted, parked or handed on, and must not be finished.
// REQUIRES: the request left the in-flight table; it is not finished yet.
int read_retry_decide(nand_dev* nd, nand_request* req);

// Logs and counts a read that failed for good (not for probes and reads
// that allow no parity or no retry).
void read_retry_report(nand_dev* nd, nand_request* req);

}  // namespace qvo::driver

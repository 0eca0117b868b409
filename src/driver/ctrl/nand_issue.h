// The issue side of a card's NAND channel, kept apart from the controller
// record: the in-flight page window, the requests in flight and what the
// controller has been told of the command queue.
//
// Thread safety: issuing runs under the channel's submit lock (one issuer at
// a time); command-queue appends and the doorbell are made under the card's
// command lock, taken inside the submit lock. The window and the in-flight table
// have locks of their own (flush_window.h, request_inflight.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "driver/bdev/flush_window.h"
#include "driver/ctrl/request_inflight.h"

namespace qvo::driver {

struct nand_issue {
    flush_window flush;
    inflight_table inflight;

    // Command queue: entries announced to the controller up to `published`
    // (the producer is the card's `command_producer`).
    unsigned published = 0;
    std::atomic<int> doorbell_pending{0};  // raised per command group, lowered per doorbell write
    std::uint64_t doorbell_writes = 0;
    std::uint32_t last_doorbell_bytes[2] = {};  // of the last update: wrap part, then the rest
};

}  // namespace qvo::driver

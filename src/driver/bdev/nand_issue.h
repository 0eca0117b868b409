// The issue side of a card's NAND channel, kept apart from the controller
// record: the in-flight page window, the requests in flight, what the
// controller has been told of the command queue, and the channel targets.
//
// Made by the first issue-path call for the card (nand_issue_of) and
// released with the `nand_dev`.
//
// Thread safety: issuing runs under the channel's submit lock (one issuer at
// a time); command-queue appends and the doorbell are made under the card's
// command lock, taken inside the submit lock. The window and the in-flight
// table have locks of their own (flush_window.h, request_inflight.h);
// `retire_lock` guards the bad-state list and the per-op statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "driver/bdev/flush_window.h"
#include "driver/bdev/nand_stats.h"
#include "driver/bdev/request_inflight.h"

namespace qvo::driver {

struct nand_dev;
struct nand_request;

// Completion statistics per op (12 ops).
struct nand_op_stats {
    std::uint64_t completed = 0;
    std::uint64_t bytes = 0;
    std::uint64_t latency_us = 0;
};

struct nand_issue {
    nand_dev* nd = nullptr;
    flush_window flush;
    inflight_table inflight;

    // Command queue: entries announced to the controller up to `published`
    // (the producer is the card's `command_producer`).
    unsigned published = 0;
    std::atomic<int> doorbell_pending{0};  // raised per command group, lowered per doorbell write
    std::uint64_t doorbell_writes = 0;
    std::uint32_t last_doorbell_bytes[2] = {};  // of the last update: wrap part, then the rest

    // Hardware queues the channel's requests go to (completion rings).
    std::uint8_t write_target = 0;
    std::uint8_t read_target = 0;
    // Flush-ring slots: bytes one record holds, and the extra slots a
    // request keeps per bank.
    std::uint32_t flush_unit = 0;
    std::uint8_t extra_slots_per_bank = 0;

    // Bytes moved (statistics and the device totals).
    std::atomic<std::uint64_t> bytes_written{0};
    std::atomic<std::uint64_t> bytes_read{0};

    std::mutex retire_lock;
    std::vector<nand_request*> bad_state;  // failed requests waiting to be finished
    nand_op_stats op_stats[12];
    // Completions held back while `hold_count` is above 0 (under
    // retire_lock), retired in arrival order when the last hold goes.
    int hold_count = 0;
    std::vector<nand_request*> held;
    // The retry byte: the issue loop stopped for room; the next finished
    // request asks for issue again.
    std::mutex retry_lock;
    bool retry = false;

    // Request and program statistics of the information nodes (nand_stats.h).
    nand_stats stats;
};

// The card's issue record, made when missing (none without memory). The
// first call sizes the in-flight table for the card's request tags.
nand_issue* nand_issue_of(nand_dev* nd);
// The record when it exists.
nand_issue* nand_issue_find(nand_dev* nd);

}  // namespace qvo::driver

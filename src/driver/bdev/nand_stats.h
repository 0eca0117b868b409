// Request statistics of a card's channel, read by its information nodes.
//
// Per op of the NAND request table, seven 64-bit counters: chains submitted
// (counted when they are queued for issue), chains completed, and at
// completion the sums of the two completion counts (bytes moved, requests of
// the chain) with the bytes split between groomer and other work; the last
// counter is spare. Beside them the page programs issued and the filler that
// padded open pages so they could be programmed, and the polls of the
// card's record rings.
//
// Thread safety: the per-op counters and the interval marks change under
// `lock`, the statistics lock; the program counters are atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

struct nand_dev;
struct nand_request;

inline constexpr unsigned nand_stats_ops = 12;

struct nand_op_counters {
    std::uint64_t submitted = 0;
    std::uint64_t completed = 0;
    std::uint64_t requests = 0;    // sum of the second completion count
    std::uint64_t bytes = 0;       // sum of the first completion count
    std::uint64_t host_bytes = 0;  // of it, work other than the groomer's
    std::uint64_t groomer_bytes = 0;
    std::uint64_t spare = 0;
};

struct nand_stats {
    kqvo_spinlock lock;
    nand_op_counters ops[nand_stats_ops];
    nand_op_counters marks[nand_stats_ops];  // the counters at the last interval read
    std::atomic<std::uint64_t> programs_issued{0};
    std::atomic<std::uint64_t> page_pads{0};
    std::atomic<std::uint64_t> page_pad_bytes{0};
    std::atomic<std::uint32_t> polls{0};  // ring polls that ran (not those that found one running)
    // The read path's media errors: reads that failed on the media (the
    // first failure of an attempt), reads that entered retry, pads rebuilt
    // from parity; and their values at the last interval read (under `lock`).
    std::atomic<std::uint64_t> ecc_errors{0};
    std::atomic<std::uint64_t> retry_requests{0};
    std::atomic<std::uint64_t> parity_substitutions{0};
    std::uint64_t ecc_marks[3] = {};
};

// The card's statistics; none when its issue record cannot be made.
nand_stats* nand_stats_of(nand_dev* nd);
// A chain queued for issue (counted under its head's op).
void nand_stats_submitted(nand_dev* nd, const nand_request* head);
// A chain finished with the bytes it moved and its request count.
void nand_stats_completed(nand_stats* stats, const nand_request* head, std::uint64_t bytes, std::uint32_t requests);

}  // namespace qvo::driver

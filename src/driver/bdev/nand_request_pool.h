// The request pool of one card: the free lists of requests and I/O
// contexts, per-processor caches in front of them, and the table of every
// request by tag.
//
// Records come from two driver-wide caches (one request or one context per
// object) and are never given back to them while the card lives: a freed
// record goes to its processor's cache or to the shared free list. Both
// lists and both caches are stacks, so recently used records are reused
// first. A processor's cache is used only while it holds fewer than 128
// entries and the shared list of that kind still holds at least 128, so one
// processor cannot starve the others; entries older than 5 s drift back.
//
// Thread safety: the shared lists, their counts, `req_free_low`, `waiting`
// and pool growth are guarded by `lock`; sleepers wait on `wait` with `lock`
// dropped. A per-processor cache is touched only by its own processor at
// dispatch level.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "driver/bdev/nand_request.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

inline constexpr std::uint32_t nand_percpu_limit = 128;
inline constexpr std::uint64_t nand_percpu_idle_us = 5000000;

struct nand_percpu_cache {
    nand_link reqs;  // newest at reqs.next
    std::uint32_t req_count;
    nand_link ctxs;
    std::uint32_t ctx_count;
};

struct nand_request_pool {
    kqvo_spinlock lock;
    kqvo_wait_queue wait;
    // The free counts change under `lock`; a free looks at them without it
    // to choose between its processor's cache and the shared lists.
    nand_link req_free;  // stack through the request's queue_link
    std::atomic<std::uint32_t> req_free_count{0};
    std::uint32_t req_free_low = 0;
    nand_link ioctx_free;  // stack through the context's free_link
    std::atomic<std::uint32_t> ioctx_free_count{0};
    std::uint8_t waiting = 0;
    std::vector<nand_percpu_cache> percpu;
    nand_request** req_table = nullptr;  // max_requests + 1 slots, by tag
    std::uint32_t max_requests = 0;
    std::uint32_t req_count = 0;
    std::uint32_t sgl_entries = 0;
    std::uint64_t mem_bytes = 0;  // the device's memory statistics of its requests
};

// Entries of each context's scatter-gather list for a bank page of
// `page_size` data bytes: the larger of 257 and pages-of-4 KiB + 2.
std::uint32_t nand_request_sgl_entries(std::uint32_t page_size);
// Bytes counted for one request with its context and list.
std::uint64_t nand_request_mem_bytes(std::uint32_t sgl_entries);

// Counts of the pool for tests and statistics (under the lock).
struct nand_pool_counts {
    std::uint32_t req_free, ioctx_free, req_free_low, req_count, cached_reqs, cached_ctxs;
    std::uint64_t mem_bytes;
};
nand_pool_counts nand_request_pool_counts(nand_dev* dev);

}  // namespace qvo::driver

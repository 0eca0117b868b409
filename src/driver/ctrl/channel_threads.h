// The channel's two threads and the service pass they run.
//
// The worker runs the service pass whenever there is work and at least once
// a second; the poller drains the record rings every `completion_poll_ms`
// in case an interrupt was missed. The service pass reports state changes,
// finishes completed requests, runs the ten-second checks (lost bus, stuck
// requests and flushes), drains the primary ring and issues pending work.
// On a failed channel the forced pass fails every outstanding request.
//
// Thread safety: flags are atomic bit operations; the worker's wait uses its
// own spin lock and queue, and wakers test the awake bit first so that a
// busy worker costs them nothing. Issuing is serialised by the submit lock;
// a caller without force that finds it busy hands the work to the worker.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

inline constexpr std::uint64_t channel_check_period_us = 10000000;
inline constexpr std::uint32_t fail_reason_stuck = 4096;

// Thread bodies (argument: the nand_dev), started by channel_start.
int channel_worker_thread(void* nand_device);
int channel_poll_thread(void* nand_device);

// The worker calls it with force; completion and quiesce paths without
// (then only pending work is issued).
void channel_service_pass(nand_dev* nd, bool force);
void channel_issue_pending(nand_dev* nd, bool force);
// Wakes the worker when it sleeps and has something to do.
void channel_wake_worker(nand_dev* nd);
// Asks for issue when requests are pending and wakes the worker.
void channel_request_issue(nand_dev* nd);
// 1 when the worker has something to do, else 0.
int channel_worker_needed(nand_dev* nd);
// True when some ring holds a record at its read position (no drain).
bool channel_rings_unread(nand_dev* nd);
// Test hook: the longest nap of an idle worker (1 s).
void channel_worker_nap_for_test(std::uint64_t us);

}  // namespace qvo::driver

// Channel bring-up, in this order: the FPGA supply check, the command
// queue, the channel's queue records, (a card already marked for minimal
// mode stops here) the completion rings, the alarm thresholds, the request
// queues of the pipeline, the channel configuration (channel_configure.h),
// the erase-block tables and the request pool of the pipeline, then the
// controller's timing words, the power monitor and thermal set-up (not
// built yet: their calls do nothing), the counter snapshot, the read-retry
// map and the 4 KiB pages per NAND page.
//
// Results: 0; -12 without memory; -4 (dual-plane failure), -1024
// (unsupported NAND), -4096 (hardware failure), -32768 (engine microcode out
// of date), -65536 (missing calibration) from the configuration steps; any
// error a pipeline step answers.
//
// REQUIRES: runs on the card's start-up thread at passive level.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

int channel_init(nand_dev* nd);
// Frees what channel_init allocated; safe on a partly built channel.
void channel_teardown(nand_dev* nd);

// Starts the channel's threads (monitoring, worker, and the poller unless
// completion_poll_ms is 0) and primes the write path: 0, -1029 when an error
// interrupt came in while the channel was configured, or the priming's
// error; on an error the threads are already stopped.
int channel_start(nand_dev* nd);
// Stops the threads (waiting about 30 s at most, then logging which did not
// end), quiesces a running channel and switches the engines off. Safe after
// a partial channel_start.
void channel_stop(nand_dev* nd);
// Programs pages of the last mapped erase block until the controller's
// write-path target (register 0x1240) is covered: 0, -22 without a mapped
// block, -12 without memory, -11 when a program cannot be submitted.
int channel_prime_write_path(nand_dev* nd);
// Test hook: the length of one of channel_stop's 302 wait slices (100 ms).
void channel_stop_slice_for_test(std::uint64_t us);

}  // namespace qvo::driver

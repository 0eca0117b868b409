// The metadata-block sink over the log's append path: each block goes out
// as one nand_append_packets call of mblk_packets(payload) packets labelled
// from mblk_packet_lba(id, 0) on, and its completion reports the erase block
// the block's last packet landed in (or the request's error).
//
// The append maps the block's data page rather than copying it, so the
// page must stay as it is until the completion runs: the checkpoint writes
// after the logs stopped taking other writes and keeps the table.
//
// One checkpoint's writes at a time: every block of it passes the same
// completion hook (mblk_write_done over its write state), which the sink
// keeps and each completion calls, so no per-block allocation can leak or
// be freed twice when a submission fails after queueing its request.
//
// Thread safety: appends come from the one checkpoint thread; completions
// may run on any processor and only read the sink.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/bdev/nand_request.h"
#include "driver/ftl/mblk_media.h"

namespace qvo::driver {

struct append_point;

struct mblk_log_sink {
    append_point* ap = nullptr;
    log_geometry geometry{};  // the log's grid; whole packets must make one block
    std::atomic<void (*)(void*, std::int64_t)> done{nullptr};
    std::atomic<void*> done_context{nullptr};
};

// A sink whose context is `log` (kept by the caller for the sink's life).
mblk_packet_sink mblk_log_sink_of(mblk_log_sink* log);

}  // namespace qvo::driver

// Metadata blocks on the media: a checkpoint writes every block of the
// table as one append of the metadata log (opcode LOG_OP_METADATA_BLOCK,
// first LBA mblk_packet_lba(id, 0), payload the block's 4096 bytes); the
// scan puts each such block it reads back into the table.
//
// The log's append path is reached through a narrow sink, so this code does
// not depend on how the log queues and completes its writes.
//
// Thread safety: the write runs from the checkpoint after the logs stopped
// taking other writes; loading runs in the scan before the device serves
// requests. The completion hook may run in completion context: it only
// updates the write state's counters (atomics).
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/ftl/log_packet.h"

namespace qvo::driver {

struct mblk;
struct mblk_table;

// The metadata log's append: queues one packet; `done` runs when it is on
// the media with the erase block it landed in (or a negative errno).
struct mblk_packet_sink {
    int (*append)(void* context, std::uint8_t kind, std::uint64_t lba, const std::uint8_t* data,
                  std::uint32_t bytes, void (*done)(void* done_context, std::int64_t erase_block),
                  void* done_context);
    void* context;
};

// State of one checkpoint's block writes (mblk_for_each context).
struct mblk_write_state {
    const mblk_packet_sink* sink;
    std::atomic<std::uint32_t> written{0};      // packets queued
    std::atomic<std::uint32_t> completed{0};    // packets on the media
    std::atomic<std::int32_t> first_error{0};   // first failed completion
    std::atomic<std::uint32_t> blocks_used{0};  // erase blocks the metadata went into
    std::atomic<std::int64_t> last_block{-1};
};

// mblk_for_each callback: writes one block and drops the iteration's
// reference; a failed append stops the iteration with its error.
int mblk_write_cb(mblk_table* table, mblk* block, void* context, int previous);
// Completion hook of each block write: counts a new erase block when the
// packet landed in another block than the last one recorded.
void mblk_write_done(void* context, std::int64_t erase_block);

// Puts a read-back packet into the table (creating the block or
// overwriting the one there); -22 for a packet that is not a metadata block
// or a payload shorter than a block, -12 without memory.
int mblk_load_packet(mblk_table* table, std::uint64_t lba, const std::uint8_t* data,
                     std::uint32_t bytes);

}  // namespace qvo::driver

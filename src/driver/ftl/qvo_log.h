// The data log of an attached device: the chain of erase blocks it has
// written in log order, its append point, its packet grid and the counters
// the groomer, the metadata save and the statistics read.
//
// Chain: blocks are linked oldest (head) to newest (tail) by `next` and
// `prev`; a newly opened block takes its predecessor's sequence + 64, so a
// log address (sequence << 24 | packet) orders positions across blocks.
//
// States (`QVO_LOG_`): SETUP -> READING_EBS -> LINKING_EBS -> SCANNING ->
// RUNNING -> (COMPACTING) -> AGENTS_QUIESCING -> AGENTS_STOPPED, back to
// SETUP at teardown; UNRECOVERABLE_ERROR from any state until teardown.
// Block function states (`QVO_LEB_FUNC_`): ERASED -> WRITING when the
// append point takes the block, WRITING -> CLOSED when the next is taken.
//
// Thread safety: `state` is a state variable (changes wake all waiters);
// `lock` (spin) guards the chain, the counters and the erased-pool
// bookkeeping; a block's function state has its own lock; valid-packet
// counts change atomically from completions.
#pragma once

#include <cstdint>

#include "driver/bdev/nand_request.h"
#include "driver/ftl/log_inflight.h"
#include "driver/port/kqvo_wait.h"

namespace qvo::driver {

struct nand_dev;
struct append_point;
struct qvo_log;
struct groom_control;

enum qvo_log_state : std::int32_t {
    QVO_LOG_INVALID = 0,
    QVO_LOG_SETUP = 1,
    QVO_LOG_READING_EBS = 2,
    QVO_LOG_LINKING_EBS = 3,
    QVO_LOG_SCANNING = 4,
    QVO_LOG_RUNNING = 5,
    QVO_LOG_COMPACTING = 6,
    QVO_LOG_AGENTS_QUIESCING = 7,
    QVO_LOG_AGENTS_STOPPED = 8,
    QVO_LOG_STOPPED = 9,
    QVO_LOG_UNRECOVERABLE_ERROR = 10,
};
const char* qvo_log_state_name(std::int32_t state);

enum leb_func_state : std::int32_t {
    QVO_LEB_FUNC_UNKNOWN = 1,
    QVO_LEB_FUNC_ERASED = 2,
    QVO_LEB_FUNC_WRITING = 3,
    QVO_LEB_FUNC_CLOSED = 4,
    QVO_LEB_FUNC_CORRUPT = 5,
    QVO_LEB_FUNC_RETIRED = 6,
};
const char* leb_func_state_name(std::int32_t state);

// One erase block as the log sees it.
struct log_eb {
    std::uint64_t sequence = 0;
    std::uint32_t format_id = 0;  // of the format that wrote its header
    std::uint32_t opener_version = 0;
    kqvo_state func;                         // QVO_LEB_FUNC_
    kqvo_state proc;                         // processing state (groom queues)
    std::uint16_t next = 0xFFFF;             // newer block in the chain
    std::uint16_t prev = 0xFFFF;             // older block
    std::int32_t pending_bitmap_writes = 0;  // atomic
    std::int32_t busy = 0;                   // atomic: reads and bitmap writes in flight
    std::int32_t groom_class = 0;
    std::uint64_t trim_start = 0;  // log address where its trim horizon starts
    std::uint64_t bitmap_position = 0;
};

struct log_eb_counts {
    std::uint64_t note_address = ~0ull;  // compact address of its newest note
    std::int32_t valid = 0;              // atomic
    std::uint32_t peak_valid = 0;
};

// The format description the log is set up from (what attach or format
// read or wrote).
struct log_format_record {
    std::int32_t feature_level = 0;  // atomic writes and persistent trim need 1 or more
    std::uint32_t sector_size = 0;
    std::uint64_t sectors = 0;          // capacity in sectors
    std::uint64_t logical_sectors = 0;  // of a sparse format; 0 otherwise
    std::uint8_t persistent_trim = 0;
    std::uint8_t atomic_writes = 0;
    std::uint8_t fast_rescan = 0;  // fast-rescan support level (index mode)
    std::uint32_t format_id = 0;
};

// What the owner of the log (block device or format) is told.
struct log_events {
    void (*failed)(qvo_log* log, int reason) = nullptr;
    void (*capacity)(qvo_log* log, int level) = nullptr;  // 1 below t1, 0 below t2
    void (*out_of_space)(qvo_log* log, int on) = nullptr;
    void (*space_freed)(qvo_log* log) = nullptr;  // an erased block joined the pool
    // The owner's read-only mode (0 writable, 1 reduced write, 2 read-only)
    // and its change for `reason`.
    std::uint32_t (*read_only_mode)(qvo_log* log) = nullptr;
    int (*set_read_only)(qvo_log* log, std::uint32_t mode, std::uint32_t reason) = nullptr;
};

// Builds the header area of a newly taken block (`bytes` long, already
// filled with 0xFA): the device's header record and the erase-block opener.
using log_header_builder = void (*)(qvo_log* log, std::uint16_t block, std::uint64_t sequence,
                                    std::uint16_t erasing_block, std::uint8_t* buffer,
                                    std::uint32_t bytes);

struct qvo_log {
    nand_dev* nd = nullptr;
    void* owner = nullptr;  // block device or format
    const log_events* events = nullptr;
    log_header_builder header_build = nullptr;
    std::uint32_t flags = 0;
    kqvo_state state;
    char name[32] = {};
    log_format_record format;
    append_point* ap = nullptr;
    log_geometry geometry{};
    std::uint16_t first_block = 0, block_count = 0;  // channel range [first, first + count)
    std::uint32_t used_blocks = 0;
    std::uint64_t linked_packets = 0;
    std::uint64_t erased_packets = 0;
    std::uint16_t head = 0xFFFF, tail = 0xFFFF;
    std::uint16_t erasing_block = 0xFFFF;
    std::uint64_t last_sequence = 0;  // of the newest block taken (a first block gets 64)
    std::uint32_t packets_per_eb = 0;
    std::uint32_t note_span = 0;
    std::uint64_t last_note_position = 0;
    std::uint64_t thresholds[3] = {};  // t1 margin U, t2 margin S, t3 blended
    bool warned = false;
    bool out_of_space = false;
    std::uint32_t blocks = 0;  // records in `ebs` and `counts` (the device's blocks)
    log_eb* ebs = nullptr;
    log_eb_counts* counts = nullptr;
    std::uint16_t* order_rank = nullptr;   // rank of each block in the chain
    std::uint16_t* order_block = nullptr;  // block at each rank
    log_inflight inflight;
    qvo::kernel::spin_lock lock;
    std::uint64_t progress = 0, progress_target = 0;
    std::uint64_t last_write = 0xFFFF;  // bits 0-15 block, 32-55 packet of the newest append
    qvo::kernel::spin_lock last_write_lock;
    groom_control* gc = nullptr;  // the groomer's record (groom_control.h)
};

// The device's name, or "qvo?" without a device.
const char* log_name(const qvo_log* log);

// Moves the log to `to` when it is in one of the `from` states (a mask of
// 1 << state); true when it moved. Every change wakes the waiters.
bool log_state_change(qvo_log* log, std::uint32_t from_mask, qvo_log_state to);
inline constexpr std::uint32_t log_state_bit(qvo_log_state s) {
    return 1u << s;
}
std::int32_t log_state_get(qvo_log* log);

// Block function states: true when the block was in a `from` state and
// moved.
bool leb_func_change(log_eb* eb, std::uint32_t from_mask, leb_func_state to);
inline constexpr std::uint32_t leb_func_bit(leb_func_state s) {
    return 1u << s;
}
std::int32_t leb_func_get(log_eb* eb);
// WRITING or CLOSED -> CLOSED; anything else (or block 0xFFFF) unchanged.
void leb_close(qvo_log* log, std::uint16_t block);
// Sets CLOSED whatever the state, waking waiters on a change; the state found.
std::int32_t leb_force_closed(log_eb* eb);

// Packet slots a block reserves for its index: 0 unless the log is formatted
// with fast-rescan level 1; then ceil(8 x (usable + 5) / payload).
std::uint32_t log_index_packets(const qvo_log* log, std::uint32_t usable_packets);
// Usable packet slots of a block (its own good pads).
std::uint32_t log_block_packets(qvo_log* log, std::uint16_t block);
// Free packets: the erased pool's plus what the tail block has left after
// its valid packets and index, retried until the tail is stable.
std::uint64_t log_free_packets(qvo_log* log);
// Ranks the chain: 0 or -12.
int log_order_index_build(qvo_log* log);

}  // namespace qvo::driver

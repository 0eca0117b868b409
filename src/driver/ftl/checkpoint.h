// The metadata checkpoint: at a clean detach the whole in-memory metadata
// (forward-map blocks, per-block information records, validity bitmap
// blocks) is written into the log as one checkpoint; the next attach finds
// it at the end of the log and loads it instead of rebuilding by a scan.
//
// Stream: checkpoint note (0x87) at the running append point; the append
// point moves to a fresh block; metadata header (0x89, version 0xF06) whose
// block is the checkpoint's start block; every metadata block as 0x8E
// packets; metadata trailer (0x8B: start block, last block that got
// metadata, start block's sequence). Only erase-block index records or a
// footer may follow a complete checkpoint.
//
// Per-block information records (72 bytes, 56 per metadata block, ids from
// EB_INFO_ID_BASE + b / 56): magic 0x43C0FFEE, peak valid, valid, erase
// count, last erase time, index units, note address, bitmap stamp, eight
// per-bank read counts.
//
// An attach that finds no usable checkpoint at the end of a log that holds
// data rebuilds the metadata by rescanning the log (rescan.h); with
// ATTACH_FORBID_RESCAN it fails with -11 instead. A log with no record at
// all (a fresh format) starts with an empty map.
//
// Thread safety: the write runs on the detaching thread after the log's
// agents stopped; the load runs in the attach thread before the device
// serves requests. Metadata-block completions only touch atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvo::driver {

struct qvo_log;
struct lrbtree;
struct mblk_table;
struct vbmap;

inline constexpr std::uint64_t EB_INFO_ID_BASE = 0xFF'FFFF'FFF9'0000ull;
inline constexpr std::uint32_t EB_INFO_MAGIC = 0x43C0FFEE;
inline constexpr std::uint32_t EB_INFO_RECORD_BYTES = 72;
inline constexpr std::uint32_t EB_INFO_PER_BLOCK = 56;

// Attach flags the checkpoint search reads.
inline constexpr std::uint32_t ATTACH_FORCE_RESCAN = 1u << 2;
inline constexpr std::uint32_t ATTACH_FORBID_RESCAN = 1u << 3;
inline constexpr std::uint32_t ATTACH_NO_AGENTS = 1u << 5;  // no groomer, scanner or rescan

// The NAND device's attach states the load moves through.
inline constexpr std::int32_t ATTACH_STATE_ATTACHING = 2;
inline constexpr std::int32_t ATTACH_STATE_LOADING = 4;
inline constexpr std::int32_t ATTACH_STATE_RESCANNING = 5;

// Instance flag set when the metadata came from a checkpoint.
inline constexpr std::uint32_t CHECKPOINT_LOADED = 1u << 3;

// What the log's tail holds.
enum tail_class : int {
    TAIL_NOTHING = 0,
    TAIL_INTERRUPTED_SAVE = 1,
    TAIL_CHECKPOINT = 2,
    TAIL_UNCLEAN = 3,
    TAIL_SYSTEM = 4,
    TAIL_FRESH_FORMAT = 5,
};

// The metadata of one attached device.
struct checkpoint_device {
    qvo_log* log = nullptr;
    lrbtree* map = nullptr;
    mblk_table* blocks = nullptr;
    vbmap* vbm = nullptr;  // may be null
    // Moves the NAND device's attach state from `from` to `to`; true when it
    // moved. None: the state is not followed.
    bool (*attach_move)(void* context, std::int32_t from, std::int32_t to) = nullptr;
    void* attach_context = nullptr;
    std::atomic<std::uint32_t>* flags = nullptr;  // the instance's; may be null
};

struct checkpoint_tail {
    int found = TAIL_NOTHING;
    std::uint8_t last_opcode = 0;
    std::uint16_t block = 0xFFFF;  // of the last significant record
    std::uint64_t offset = 0;      // byte offset of that record in its block
    std::uint8_t trailer[48] = {};
};

// Writes the checkpoint; 0 or the first error (the trailer is then not
// written, so the next attach does not trust the partial checkpoint).
int metadata_write(const checkpoint_device& device);
// Attach: loads the checkpoint at the end of the log, starts an empty map
// on a log without records, or rebuilds the map by rescanning the log
// (-11 when a rebuild is forbidden).
int log_find_checkpoint(const checkpoint_device& device, std::uint32_t attach_flags);

// Classifies the log's tail, stepping back over blocks that hold nothing.
// 0, -2 for a log without blocks, or a read error.
int checkpoint_search(qvo_log* log, checkpoint_tail* out);
int metadata_load(const checkpoint_device& device, const checkpoint_tail& tail);

int eb_info_store(const checkpoint_device& device);
int eb_info_load(const checkpoint_device& device);

}  // namespace qvo::driver

// Setting up the data log on a card, rebuilding its chain from the blocks'
// sequence numbers, linking erased blocks as free space and handing the
// append point its next block.
//
// Set-up installs the log's media hooks in the device (the append point's
// "next block" among them), computes the packet grid from the format's
// sector size and gives it to the device, and creates the default append
// point through which the log appends. Blocks it takes go ERASED ->
// WRITING; the block before becomes CLOSED; each new block's sequence is
// its predecessor's + 64.
//
// Capacity thresholds (packets): t1 = the requested size with the read-only
// margin, t2 with the reduced-write margin, t3 the blended target; usable
// capacity below t1 or t2 raises the owner's capacity event (level 1 or 0),
// below t3 the wear warning is printed once per set-up.
//
// Thread safety: `log->lock` guards the chain, the counters and the erased
// pool; set-up, relink and teardown run in the attach or format thread.
#pragma once

#include <cstdint>

#include "driver/ftl/qvo_log.h"

namespace qvo::driver {

// Sets the log up over `nd` for `format`; `events` and `header_build` may
// be none. 0, -22 (no usable block, no geometry) or -12.
int log_init(qvo_log* log, nand_dev* nd, const log_format_record& format, const log_events* events,
             log_header_builder header_build);
// Releases what set-up made (the append point must be closed) and removes
// the hooks; the log returns to SETUP.
void log_destroy(qvo_log* log);

// SETUP -> READING_EBS, chain rebuilt from the blocks' function states,
// format ids and sequences, -> LINKING_EBS. -22 on a wrong state, two or
// more corrupt blocks, or a block of another format (the device is then
// marked format-invalid).
int log_relink(qvo_log* log);
// Puts every ERASED block of the log into the device's erased pool.
int log_link_erased(qvo_log* log);
// The append point's next block (media hook slot 0): 0, -28 none, -5 when
// the block cannot become WRITING.
int log_alloc_erased_eb(qvo_log* log, std::uint16_t* out_block, std::uint8_t* header,
                        std::uint32_t header_room, std::uint32_t* out_header_bytes);

// Fails the log for `reason` (once): the owner's handler, the state
// UNRECOVERABLE_ERROR and the device's attach state 10.
void log_fail(qvo_log* log, int reason);
std::uint64_t log_usable_capacity(qvo_log* log);
// REQUIRES: log->lock held.
void log_check_thresholds(qvo_log* log);
// Log address of the newest block erased before `seconds` (0: none).
std::uint64_t log_position_since(qvo_log* log, std::uint32_t seconds);
// 0, -22 (bad first block) or -11 (sequence gap) for the chain from `first`
// to `last` starting at `sequence`.
int log_check_sequence(qvo_log* log, std::uint16_t first, std::uint16_t last,
                       std::uint64_t sequence);

inline constexpr int log_fail_invalid_block = 7;
inline constexpr int log_fail_hardware = 9;
inline constexpr std::uint32_t log_sequence_step = 64;

}  // namespace qvo::driver

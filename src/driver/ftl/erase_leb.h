// The erase sequence: a groomed, empty erase block leaves the log's chain,
// the erase is recorded with a note written before it (in progress) and one
// after it (done), the block is erased, its error counters are
// post-processed, its erase-block note is written and it returns to the
// erased pool. A scan that finds the first note without the second knows the
// erase was interrupted. Any failure fails the log.
//
// Thread safety: runs on the groom thread; the log lock guards the chain and
// the pool, a block's function state has its own lock; the wait for the
// block's readers sleeps without locks.
#pragma once

#include <cstdint>

#include "driver/ftl/qvo_log.h"

namespace qvo::driver {

// Sets RETIRED or CORRUPT whatever the state; the state found.
std::int32_t leb_func_set_retired(qvo_log* log, std::uint16_t block);
std::int32_t leb_func_set_corrupt(qvo_log* log, std::uint16_t block);
// Takes the block out of the log's chain: 0, or -22 for a block that is
// not one of the log's.
int log_unlink_eb(qvo_log* log, std::uint16_t block);
// Records the block's ECC events and restores its pads.
int leb_erase_postprocess(qvo_log* log, std::uint16_t block);
// The erase sequence for a block without valid packets.
void leb_erase(qvo_log* log, std::uint16_t block);
// Writes again every erase-block note that lies in `block` and is still
// the newest note of an erased block: 0 or the append's error.
int eb_notes_rewrite(qvo_log* log, std::uint16_t block);

}  // namespace qvo::driver

// The recovery that runs before a rebuild: an erase interrupted by the
// power cut. The tail block's opener names the block that was being erased
// when the tail was opened; erase notes written since move that on. A block
// whose erase may be half done holds nothing to replay: it is marked
// CORRUPT (one per rescan is tolerated; more fail the attach).
//
// Thread safety: the attach thread, log SCANNING.
#pragma once

#include <cstdint>

namespace qvo::driver {

struct qvo_log;
struct log_reader;

// Walks the erase notes from `from` (the tail block when 0xFFFF) to the
// end of the log. 0, -5 (too many corrupt blocks) or a read error.
int erase_recovery(qvo_log* log, log_reader* r, std::uint16_t from, std::uint32_t* corrupt);

}  // namespace qvo::driver

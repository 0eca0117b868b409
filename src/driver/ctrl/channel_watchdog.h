// The request watchdog and the failing of a failed channel's requests.
//
// A request or flush is stuck when it was issued at least 300 s ago, or at
// least 50 s ago while the channel's last completion is also 50 s old. The
// service pass looks every ten seconds: a first look without reporting, a
// drain when records wait in a ring (they may be the completions it misses),
// and only then a reported look that fails the channel. While the write path
// is primed the report is one line, "pipeline flush failed.".
//
// Thread safety: reads the pipeline's oldest request and flush through its
// table (channel_work.h), which takes the locks it needs.
#pragma once

#include <cstdint>

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

inline constexpr std::uint64_t watchdog_limit_us = 300000000;
inline constexpr std::uint64_t watchdog_quiet_us = 50000000;

// True when something issued at `issue_us` is stuck at `now_us`; with
// `report` (and not priming) the watchdog's line is logged.
bool watchdog_check(nand_dev* nd, std::uint64_t now_us, std::uint64_t issue_us, bool flush, bool report);
// True when the oldest issued request, or else the oldest flush, is stuck.
bool watchdog_pass(nand_dev* nd, std::uint64_t now_us, bool report);
// Resets the engines, finishes what completed, then fails every outstanding
// request with -5 onto the bad-state retire list and asks for completion.
void channel_fail_requests(nand_dev* nd);

}  // namespace qvo::driver

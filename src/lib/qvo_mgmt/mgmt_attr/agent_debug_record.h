// The agent's debug record (QvoDebug) for a run started with the debug
// option: the agent branch is opened with a fresh run id and the start time.
// Nothing records frames, herald runs or driver passes yet, and the record is
// neither stored nor sent; it lives in the service object for the process.
#pragma once

#include <cstdint>

#include "common/Debug.pb.h"

namespace qvo {

// Opens the agent branch of `record`: agent_run_id := the text of a new UUID,
// start_ts := `start_seconds` (seconds since 1970-01-01 UTC). The driver
// branch is left absent. False, leaving `record` unchanged, when no UUID can
// be made.
bool begin_agent_debug_run(QvoDebug& record, std::int64_t start_seconds);

}  // namespace qvo

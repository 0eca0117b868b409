// Time stamps of the system's logs and journals: UTC with milliseconds,
// "2026-12-17T18:00:00.123Z".
#pragma once

#include <string>

namespace qvo::platform {

std::string utc_timestamp_now();

}  // namespace qvo::platform

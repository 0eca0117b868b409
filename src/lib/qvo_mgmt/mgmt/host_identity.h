// Process-wide values of the management objects: the host uuid holder (set
// by the agent's start-up, read as a copy by the products and handlers) and
// the mask of command types the agent supports (set at start-up from the
// configuration, reported by the host object).
//
// The holder is replaced without a lock: its writers are the start-up and the
// host managers' first refresh, before and apart from the update passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvo {

void set_host_uuid(std::shared_ptr<const std::string> uuid);
// A copy of the host uuid; empty while none is set.
std::string host_uuid();

extern std::uint64_t g_supported_command_types;

}  // namespace qvo

// Who sent the control request that the calling thread runs: the control
// device sets it around each request, and the handlers that only an
// administrator may use ask it.
//
// Thread safety: the caller is per thread.
#pragma once

namespace qvo::driver {

// True when the process `pid` runs with effective user id 0.
bool peer_is_administrator(int pid);
// The requesting process of this thread's request (0 outside a request).
void control_caller_set(int pid);
bool control_caller_is_administrator();

}  // namespace qvo::driver

// Process-wide state of the library: the client's access code, the library
// access code that unlocks restricted attributes, and the clean-up list that
// kbl_fini runs.
//
// Thread safety: written only by kbl_init and kbl_fini, which the client runs
// while no other thread uses the library.
#pragma once

#include <cstdint>

namespace kbl {

// The access code that unlocks restricted attributes. It is a setting, not a
// constant: the registry value "AccessCode" (REG_DWORD) under
// HKLM\SOFTWARE\qvo\kbl, with 0x51A3B6D8 when the value is absent. The
// system's own clients read the same setting. kbl_init reads it once.
std::uint64_t library_access_code();
void load_access_code_setting();
inline constexpr std::uint32_t default_access_code = 0x51A3B6D8;

std::uint64_t client_access_code();
void set_client_access_code(std::uint64_t code);
// True when the client's code equals the library access code.
bool client_has_access();

using cleanup_fn = void (*)();
// Appends a callback that kbl_fini runs, in registration order.
void register_cleanup(cleanup_fn callback);
// Runs and empties the list.
void run_cleanups();

}  // namespace kbl

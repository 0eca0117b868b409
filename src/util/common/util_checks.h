// The checks a maintenance program makes before it touches a card: that it
// runs as administrator, and whether Driver Verifier is on (a warning the
// administrator may decline). Also the yes/no confirmation they share.
#pragma once

#include <cstdint>

namespace qvo::util {

// 0 when elevated; otherwise prints the access-denied message naming
// `program` and answers -1 (the program then exits with status 4).
int util_check_elevation(const char* program);

// Reads a REG_DWORD under HKEY_LOCAL_MACHINE (`key_path` null: the driver's
// parameter key). 0 on success, ERROR_BAD_FORMAT for another type, else the
// system's error code.
std::uint32_t util_read_registry_dword(const char* key_path, const char* value_name,
                                       std::uint32_t* value);

// With "VerifyDriverLevel" present, warns and asks; false when declined
// (the program then exits with status 9).
bool util_check_driver_verifier();

// Prints `lead` when given, then asks with `prompt` (or the default prompt)
// until a line starts with y/Y (true) or n/N (false); end of input is no.
bool util_confirm(const char* lead, const char* prompt);

}  // namespace qvo::util

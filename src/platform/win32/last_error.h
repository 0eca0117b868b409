// The calling thread's last Win32 error and the system message texts of the
// error codes this system meets.
#pragma once

#include "platform/win32/win32_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Writes the system's text for `message_id` (ending in "\r\n", as the platform's
// texts do) and returns its length without the NUL; 0 with ERROR_MR_MID_NOT_FOUND
// (317) for an unknown code, or ERROR_INSUFFICIENT_BUFFER when `size` is too small.
// Only FORMAT_MESSAGE_FROM_SYSTEM is served. With FORMAT_MESSAGE_ALLOCATE_BUFFER,
// `buffer` is really a `char**` that receives a block to release with LocalFree.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                     DWORD size, void* arguments);

// Releases a block handed out by FormatMessageA; returns nullptr.
HANDLE LocalFree(HANDLE block);

namespace qvo::win32 {
// The system message for `code` without the trailing line break; nullptr when unknown.
const char* system_message(DWORD code);
}  // namespace qvo::win32

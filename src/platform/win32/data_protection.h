// The data protection calls (CryptProtectData, CryptUnprotectData) for the
// local machine: data sealed with AES-256-GCM under a machine key kept in
// the state folder ("machine.key", 32 bytes, 0600; made on first use). Each
// protection takes a fresh 12-byte IV; the blob is the IV, the 16-byte tag
// and the cipher text. A blob that was changed, or sealed on another
// machine, does not unprotect (ERROR_INVALID_DATA).
//
// Thread-safe.
#pragma once

#include "platform/win32/win32_types.h"

struct DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};

inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// On success `out->pbData` is a block to release with LocalFree (last_error.h). Description,
// entropy, reserved and prompt must be null.
BOOL CryptProtectData(const DATA_BLOB* in, LPCWSTR description, const DATA_BLOB* entropy,
                      void* reserved, void* prompt, DWORD flags, DATA_BLOB* out);
BOOL CryptUnprotectData(const DATA_BLOB* in, LPWSTR* description, const DATA_BLOB* entropy,
                        void* reserved, void* prompt, DWORD flags, DATA_BLOB* out);

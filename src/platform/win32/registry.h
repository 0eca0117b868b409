// The Win32 registry calls over the registry store (registry_store.h).
// HKEY_LOCAL_MACHINE is the shared store in the state folder; HKEY_CURRENT_USER
// is the calling user's own store in "users/<uid>" below it (created
// owner-only on first write), so one user's settings never reach another's
// programs. Results are Win32 error codes (ERROR_SUCCESS on
// success); a missing key or value is ERROR_FILE_NOT_FOUND; a buffer too small
// for the data is ERROR_MORE_DATA with the required size written back.
// Handles may be used from any thread; each call reaches the store afresh, so
// a value set by another process is seen by the next query.
#pragma once

#include "platform/win32/registry_store.h"
#include "platform/win32/win32_types.h"

struct qvo_registry_key;
using HKEY = qvo_registry_key*;
using PHKEY = HKEY*;

extern HKEY const HKEY_LOCAL_MACHINE;
extern HKEY const HKEY_CURRENT_USER;

using qvo::win32::REG_DWORD;
using qvo::win32::REG_MULTI_SZ;
using qvo::win32::REG_SZ;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Opens `sub_key` below `key`, creating it and its missing parents.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options,
                        REGSAM desired, void* security, PHKEY result, LPDWORD disposition);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result);
LSTATUS RegCloseKey(HKEY key);

// Reads a value. With `data` null, only `*data_size` (bytes) and `*type` are
// answered. Wide text is returned as UTF-16 with its terminating NUL(s).
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size);
// As RegQueryValueExW, with names and text in narrow (UTF-8) form.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size);
// Sets a REG_SZ, REG_MULTI_SZ (UTF-16, `data_size` in bytes) or REG_DWORD (4
// bytes) value; ERROR_INVALID_PARAMETER for another type or a short DWORD.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD data_size);
// Enumerates values by index; ERROR_NO_MORE_ITEMS past the last. `name_length`
// is in characters: in, the buffer's size with room for the NUL; out, the name's
// length without it.
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD name_length,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size);

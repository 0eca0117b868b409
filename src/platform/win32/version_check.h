// The version checks a program makes of the running system: VerifyVersionInfoW
// over the major and minor version and the product type, with its condition
// masks, and GetSystemMetrics for SM_SERVERR2.
//
// The version is GetVersionExA's (QVO_OS_VERSION, shell_folders.h). The
// product type is $QVO_OS_PRODUCT_TYPE: "workstation", "domain_controller" or
// "server" (the default); SM_SERVERR2 answers 1 when $QVO_OS_SERVER_R2 is
// "1", else 0. Thread-safe: the environment is read on every call.
#pragma once

#include <cstdint>

#include "platform/win32/win32_types.h"

using DWORDLONG = std::uint64_t;
using ULONGLONG = std::uint64_t;

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

inline constexpr DWORD VER_MINORVERSION = 0x0000001;
inline constexpr DWORD VER_MAJORVERSION = 0x0000002;
inline constexpr DWORD VER_PRODUCT_TYPE = 0x0000080;
inline constexpr BYTE VER_EQUAL = 1;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;
inline constexpr int SM_SERVERR2 = 89;

// Adds `condition` for the field `type_bit` to `mask`. Only VER_EQUAL is
// offered.
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD type_bit, BYTE condition);
// TRUE when every field named in `type_mask` equals the system's; FALSE with
// ERROR_OLD_WIN_VERSION when one differs, ERROR_BAD_ARGUMENTS for a field,
// condition or size this stand-in does not answer.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD type_mask, DWORDLONG condition_mask);
// SM_SERVERR2 as above; 0 for every other index.
int GetSystemMetrics(int index);

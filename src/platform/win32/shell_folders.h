// The shell's well-known folders (SHGetFolderPathA), module paths
// (GetModuleFileNameA/W) and the OS version (GetVersionExA), answered from
// configuration so tests and installations can place them anywhere.
//
// Folders: each comes from an environment variable when it is set, else from
// a default below the state folder, which is created owner-only on first use:
//   CSIDL_COMMON_APPDATA       QVO_FOLDER_COMMON_APPDATA  <state>/folders/ProgramData
//   CSIDL_APPDATA              QVO_FOLDER_APPDATA         <state>/folders/AppData/Roaming
//   CSIDL_PROGRAM_FILES        QVO_FOLDER_PROGRAM_FILES   <state>/folders/Program Files
//   CSIDL_PROGRAM_FILES_COMMON QVO_FOLDER_PROGRAM_FILES_COMMON
//                                                         <state>/folders/Program Files/Common
//                                                         Files
//   CSIDL_SYSTEM               QVO_FOLDER_SYSTEM          <state>/folders/Windows/System32
// A variable set to the empty text makes the lookup fail (E_FAIL).
// Module path: $QVO_MODULE_PATH when set, else the running executable.
// OS version: $QVO_OS_VERSION as "major.minor[.build]" when set, else 10.0.17763.
// Thread-safe: the environment is read on every call.
#pragma once

#include <cstdint>

#include "platform/win32/win32_types.h"

inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002b;

// Writes the folder (at most MAX_PATH characters with the NUL) into `path`.
// S_OK, E_INVALIDARG for an unknown folder or a null buffer, E_FAIL when the
// folder is not configured or too long.
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, LPSTR path);

// The module's file name; `module` must be null (the running program). Returns
// the length written without the NUL; a name that does not fit is truncated to
// size - 1 characters, NUL-terminated, returning `size` with
// ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size);

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// FALSE with ERROR_INVALID_PARAMETER when the size field is not set right or
// the configured version cannot be read.
BOOL GetVersionExA(OSVERSIONINFOA* info);

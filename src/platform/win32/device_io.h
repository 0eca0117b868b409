// Device I/O on the driver's control devices: CreateFileA("\\\\.\\zdvN"),
// DeviceIoControl and CloseHandle, carried to the driver host over the
// control device's Unix socket in the device folder. Failures set
// GetLastError() to the Win32 code that the driver's status becomes.
#pragma once

#include "platform/win32/win32_types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// Opens a control device by its platform name ("\\\\.\\zdv0"); INVALID_HANDLE_VALUE
// with GetLastError() set when it cannot be opened.
HANDLE CreateFileA(LPCSTR name, DWORD desired_access, DWORD share_mode, void* security,
                   DWORD creation_disposition, DWORD flags, HANDLE template_file);

// Sends one control request; TRUE on success with `*bytes_returned` set.
BOOL DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer, DWORD in_size,
                     LPVOID out_buffer, DWORD out_size, LPDWORD bytes_returned, void* overlapped);

BOOL CloseHandle(HANDLE handle);

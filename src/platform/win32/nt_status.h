// The Win32 error that a failed device request's NTSTATUS becomes, as the
// platform's I/O manager reports it to DeviceIoControl's caller.
//
// The driver reports an errno without a standard counterpart as the status
// 0xC0014000 + errno, which reaches the caller as Win32 error 0x4000 + errno;
// the device library turns that back into the errno.
#pragma once

#include <cstdint>

#include "platform/win32/win32_types.h"

namespace qvo::win32 {

// ERROR_SUCCESS for a success status (warnings are failures); otherwise the
// platform's error for the status, 0x4000 + errno for the driver's extended
// errno statuses, and ERROR_MR_MID_NOT_FOUND (317) for a status with no
// counterpart, as the platform answers.
DWORD win32_error_from_ntstatus(std::int32_t status);

}  // namespace qvo::win32

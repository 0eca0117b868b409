#include "platform/win32/nt_status.h"

namespace qvo::win32 {
namespace {

struct status_row {
    std::uint32_t status;
    DWORD error;
};

constexpr DWORD error_mr_mid_not_found = 317;
constexpr DWORD error_invalid_computername = 1210;

constexpr status_row status_table[] = {
    {0x80000011, ERROR_BUSY},                     // device busy
    {0xC0000001, ERROR_GEN_FAILURE},              // unsuccessful
    {0xC0000005, ERROR_NOACCESS},                 // access violation
    {0xC0000008, ERROR_INVALID_HANDLE},           // invalid handle
    {0xC000000D, ERROR_INVALID_PARAMETER},        // invalid parameter
    {0xC000000E, ERROR_FILE_NOT_FOUND},           // no such device
    {0xC0000010, ERROR_INVALID_FUNCTION},         // invalid device request
    {0xC0000014, ERROR_UNRECOGNIZED_MEDIA},       // unrecognized media
    {0xC0000022, ERROR_ACCESS_DENIED},            // access denied
    {0xC0000023, ERROR_INSUFFICIENT_BUFFER},      // buffer too small
    {0xC0000034, ERROR_FILE_NOT_FOUND},           // object name not found
    {0xC000009A, ERROR_NO_SYSTEM_RESOURCES},      // insufficient resources
    {0xC000009D, ERROR_NOT_READY},                // device not connected
    {0xC00000A2, ERROR_WRITE_PROTECT},            // media write protected
    {0xC00000B5, ERROR_SEM_TIMEOUT},              // I/O timeout
    {0xC00000BB, ERROR_NOT_SUPPORTED},            // not supported
    {0xC00000C0, ERROR_FILE_NOT_FOUND},           // device does not exist
    {0xC00000FA, ERROR_INVALID_PARAMETER},        // invalid parameter 12
    {0xC0000120, ERROR_OPERATION_ABORTED},        // cancelled
    {0xC0000122, error_invalid_computername},     // the driver's catch-all
    {0xC0000183, ERROR_IO_DEVICE},                // driver internal error
    {0xC0000184, ERROR_BAD_COMMAND},              // invalid device state
    {0xC0000225, ERROR_NOT_FOUND},                // not found
};

}  // namespace

DWORD win32_error_from_ntstatus(std::int32_t status) {
    if (status >= 0) return ERROR_SUCCESS;
    const auto value = static_cast<std::uint32_t>(status);
    if (value > 0xC0014000 && value <= 0xC0015000) return 0x4000 + (value - 0xC0014000);
    for (const auto& row : status_table)
        if (row.status == value) return row.error;
    return error_mr_mid_not_found;
}

}  // namespace qvo::win32

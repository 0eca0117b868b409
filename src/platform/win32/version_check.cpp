#include "platform/win32/version_check.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/last_error.h"
#include "platform/win32/shell_folders.h"

namespace {

constexpr DWORD answered_fields = VER_MINORVERSION | VER_MAJORVERSION | VER_PRODUCT_TYPE;

// A condition mask holds three bits per field, at three times the position
// of the field's bit. REQUIRES: one bit set in `type_bit`.
unsigned condition_shift(DWORD type_bit) {
    unsigned index = 0;
    for (; !(type_bit & 1u); type_bit >>= 1) ++index;
    return index * 3;
}

BYTE condition_of(DWORDLONG mask, DWORD type_bit) {
    return static_cast<BYTE>((mask >> condition_shift(type_bit)) & 7u);
}

BYTE product_type() {
    const char* configured = std::getenv("QVO_OS_PRODUCT_TYPE");
    if (configured && std::strcmp(configured, "workstation") == 0) return VER_NT_WORKSTATION;
    if (configured && std::strcmp(configured, "domain_controller") == 0)
        return VER_NT_DOMAIN_CONTROLLER;
    return VER_NT_SERVER;
}

}  // namespace

ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD type_bit, BYTE condition) {
    if (type_bit == 0 || (type_bit & (type_bit - 1)) != 0) return mask;
    const unsigned shift = condition_shift(type_bit);
    mask &= ~(ULONGLONG{7} << shift);
    return mask | (ULONGLONG{condition & 7u} << shift);
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD type_mask, DWORDLONG condition_mask) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW) || type_mask == 0 ||
        (type_mask & ~answered_fields) != 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    OSVERSIONINFOA system{};
    system.dwOSVersionInfoSize = sizeof system;
    if (!GetVersionExA(&system)) return FALSE;
    const struct {
        DWORD field;
        DWORD wanted;
        DWORD actual;
    } checks[] = {
        {VER_MINORVERSION, info->dwMinorVersion, system.dwMinorVersion},
        {VER_MAJORVERSION, info->dwMajorVersion, system.dwMajorVersion},
        {VER_PRODUCT_TYPE, info->wProductType, product_type()},
    };
    for (const auto& check : checks) {
        if (!(type_mask & check.field)) continue;
        if (condition_of(condition_mask, check.field) != VER_EQUAL) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
        if (check.wanted != check.actual) {
            SetLastError(ERROR_OLD_WIN_VERSION);
            return FALSE;
        }
    }
    return TRUE;
}

int GetSystemMetrics(int index) {
    if (index != SM_SERVERR2) return 0;
    const char* configured = std::getenv("QVO_OS_SERVER_R2");
    return configured && std::strcmp(configured, "1") == 0 ? 1 : 0;
}

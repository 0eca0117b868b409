#include "lib/qvo_mgmt/mgmt/os_version_name.h"

#include "platform/win32/version_check.h"

namespace qvo {

namespace {

struct release {
    DWORD major;
    DWORD minor;
    const char* first;   // a workstation; for 5.2 a server without R2
    const char* second;  // a server; for 5.2 a server's R2 release
};

constexpr release releases[] = {
    {6, 3, "Windows 8.1", "Windows Server 2012 R2"},
    {6, 2, "Windows 8", "Windows Server 2012"},
    {6, 1, "Windows 7", "Windows Server 2008 R2"},
    {6, 0, "Windows Vista", "Windows Server 2008"},
    {5, 2, "Windows Server 2003", "Windows Server 2003 R2"},
    {5, 1, "Windows XP", "Windows XP"},
    {5, 0, "Windows 2000", "Windows 2000"},
};

bool system_is(DWORD major, DWORD minor) {
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    ULONGLONG conditions = VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, conditions) != FALSE;
}

bool system_is_workstation() {
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.wProductType = VER_NT_WORKSTATION;
    return VerifyVersionInfoW(&wanted, VER_PRODUCT_TYPE,
                              VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)) != FALSE;
}

}  // namespace

std::string os_version_name() {
    for (const release& r : releases) {
        if (!system_is(r.major, r.minor)) continue;
        if (r.major == 6) return system_is_workstation() ? r.first : r.second;
        if (r.major == 5 && r.minor == 2)
            return GetSystemMetrics(SM_SERVERR2) != 0 ? r.second : r.first;
        return r.first;
    }
    return "Windows";
}

}  // namespace qvo

#include "platform/win32/version_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/last_error.h"

namespace {

OSVERSIONINFOEXW wanted(DWORD major, DWORD minor, BYTE product) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wProductType = product;
    return info;
}

TEST(version_check, fields_compare_equal_only_when_asked_with_their_conditions) {
    setenv("QVO_OS_VERSION", "6.1.7601", 1);
    setenv("QVO_OS_PRODUCT_TYPE", "workstation", 1);
    ULONGLONG version = VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL);
    version = VerSetConditionMask(version, VER_MINORVERSION, VER_EQUAL);
    const ULONGLONG product = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    auto info = wanted(6, 1, VER_NT_WORKSTATION);
    EXPECT_TRUE(VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, version));
    EXPECT_TRUE(VerifyVersionInfoW(&info, VER_PRODUCT_TYPE, product));
    info = wanted(6, 2, VER_NT_SERVER);
    EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, version));
    EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
    EXPECT_FALSE(VerifyVersionInfoW(&info, VER_PRODUCT_TYPE, product));
    EXPECT_TRUE(VerifyVersionInfoW(&info, VER_MAJORVERSION, version)) << "only the fields asked";

    // A field without its condition, or one this system does not answer.
    EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MINORVERSION, 0));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    EXPECT_FALSE(VerifyVersionInfoW(&info, 0x10, version));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);

    EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);
    setenv("QVO_OS_SERVER_R2", "1", 1);
    EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 1);
    unsetenv("QVO_OS_SERVER_R2");
    unsetenv("QVO_OS_PRODUCT_TYPE");
    unsetenv("QVO_OS_VERSION");
}

}  // namespace

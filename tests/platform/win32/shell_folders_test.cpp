#include "platform/win32/shell_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/last_error.h"
#include "platform/places/places.h"

namespace {

std::string folder(int csidl, HRESULT* hr = nullptr) {
    char path[MAX_PATH] = {};
    const HRESULT r = SHGetFolderPathA(nullptr, csidl, nullptr, 0, path);
    if (hr) *hr = r;
    return r == S_OK ? path : "";
}

TEST(shell_folders, configured_default_and_missing_folders) {
    setenv("QVO_FOLDER_SYSTEM", "/opt/sys32", 1);
    EXPECT_EQ(folder(CSIDL_SYSTEM), "/opt/sys32");
    setenv("QVO_FOLDER_SYSTEM", "", 1);
    HRESULT hr = S_OK;
    EXPECT_EQ(folder(CSIDL_SYSTEM, &hr), "");
    EXPECT_EQ(hr, E_FAIL);
    unsetenv("QVO_FOLDER_SYSTEM");

    unsetenv("QVO_FOLDER_COMMON_APPDATA");
    const auto common = folder(CSIDL_COMMON_APPDATA);
    EXPECT_EQ(common, (qvo::platform::state_dir() / "folders/ProgramData").string());
    EXPECT_TRUE(std::filesystem::is_directory(common));
    EXPECT_EQ(folder(0x7777, &hr), "");
    EXPECT_EQ(hr, E_INVALIDARG);
}

TEST(module_path, configured_real_and_truncated) {
    setenv("QVO_MODULE_PATH", "/opt/qvo/bin/qvo-agent", 1);
    char name[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(nullptr, name, MAX_PATH), 22u);
    EXPECT_STREQ(name, "/opt/qvo/bin/qvo-agent");
    char small[5];
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(small, "/opt");
    WCHAR wide[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameW(nullptr, wide, MAX_PATH), 22u);
    EXPECT_EQ(std::u16string(wide), u"/opt/qvo/bin/qvo-agent");
    unsetenv("QVO_MODULE_PATH");
    ASSERT_GT(GetModuleFileNameA(nullptr, name, MAX_PATH), 0u);
    EXPECT_TRUE(std::filesystem::exists(name));  // the test program itself
}

TEST(os_version, configured_and_default) {
    OSVERSIONINFOA info{};
    EXPECT_FALSE(GetVersionExA(&info));  // size not set
    info.dwOSVersionInfoSize = sizeof info;
    unsetenv("QVO_OS_VERSION");
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    setenv("QVO_OS_VERSION", "5.2.3790", 1);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 2u);
    EXPECT_EQ(info.dwBuildNumber, 3790u);
    setenv("QVO_OS_VERSION", "five", 1);
    EXPECT_FALSE(GetVersionExA(&info));
    unsetenv("QVO_OS_VERSION");
}

}  // namespace

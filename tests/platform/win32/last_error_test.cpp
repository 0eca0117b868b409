#include "platform/win32/last_error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(last_error, is_kept_per_thread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(ERROR_SUCCESS, other);
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

TEST(format_message, gives_the_system_text_of_known_codes) {
    struct row {
        DWORD code;
        const char* text;
    };
    const row rows[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_SERVICE_EXISTS, "The specified service already exists.\r\n"},
        {ERROR_SERVICE_DOES_NOT_EXIST,
         "The specified service does not exist as an installed service.\r\n"},
    };
    for (const auto& r : rows) {
        char buffer[256];
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, r.code, 0, buffer, sizeof buffer, nullptr);
        EXPECT_EQ(std::string(r.text), std::string(buffer, n)) << r.code;
    }
}

TEST(format_message, allocates_when_asked_and_fails_clearly_otherwise) {
    char* block = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, ERROR_INVALID_PARAMETER, 0,
                                   reinterpret_cast<LPSTR>(&block), 0, nullptr);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ("The parameter is incorrect.\r\n", std::string(block, n));
    EXPECT_EQ(nullptr, LocalFree(block));

    char small[4];
    EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small,
                                 sizeof small, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());

    char buffer[64];
    EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345, 0, buffer,
                                 sizeof buffer, nullptr));
    EXPECT_EQ(317u, GetLastError());
}

}  // namespace

// Errno and NTSTATUS translation, and what a caller of DeviceIoControl gets
// back for each driver errno.
#include <gtest/gtest.h>

#include <string>

#include "driver/port/kqvo_errno.h"
#include "platform/kernel/event_trace.h"
#include "platform/win32/nt_status.h"

namespace {

struct errno_row {
    int error;
    std::uint32_t status;
    std::uint32_t win32;  // what DeviceIoControl's caller sees
};

// The driver's table, then the platform's mapping of each status.
const errno_row errno_rows[] = {
    {-30, 0xC00000A2, 19},   {-25, 0xC0000010, 1},     {-22, 0xC00000FA, 87},  {-16, 0x80000011, 170},
    {-14, 0xC0000005, 998},  {-13, 0xC0000022, 5},     {-12, 0xC000009A, 1450}, {-11, 0xC00000B5, 121},
    {-9, 0xC0000014, 1785},  {-6, 0xC000000E, 2},      {-5, 0xC0000184, 22},   {-2, 0xC0000225, 1168},
    {-1, 0xC0000183, 1117},  {-7, 0xC0014007, 0x4007}, {-4096, 0xC0015000, 0x5000},
};

TEST(errno_translation, each_errno_has_its_status_and_win32_error) {
    for (const auto& r : errno_rows) {
        const NTSTATUS status = kqvo_errno_to_ntstatus(r.error, nullptr, true);
        EXPECT_EQ(static_cast<std::uint32_t>(status), r.status) << r.error;
        EXPECT_EQ(qvo::win32::win32_error_from_ntstatus(status), r.win32) << r.error;
    }
}

TEST(errno_translation, results_and_unlisted_errnos) {
    std::uint64_t information = 0;
    EXPECT_EQ(kqvo_errno_to_ntstatus(4321, &information, false), 0);
    EXPECT_EQ(information, 4321u);
    EXPECT_EQ(static_cast<std::uint32_t>(kqvo_errno_to_ntstatus(-7, nullptr, false)), 0xC0000122u);
    EXPECT_EQ(static_cast<std::uint32_t>(kqvo_errno_to_ntstatus(-4097, nullptr, true)), 0xC0000122u);
    // The catch-all is an error on the caller's side too.
    EXPECT_NE(qvo::win32::win32_error_from_ntstatus(kqvo_errno_to_ntstatus(-7, nullptr, false)), 0u);
}

TEST(errno_translation, statuses_back_to_errnos) {
    const std::pair<std::uint32_t, int> rows[] = {
        {0, 0},           {0x80000011, -16}, {0xC0000005, -14}, {0xC000000E, -6}, {0xC000009D, -6},
        {0xC021000B, -6}, {0xC0000010, -25}, {0xC0000014, -9},  {0xC0000022, -13}, {0xC000009A, -12},
        {0xC00000B5, -11}, {0xC00000E5, -5}, {0xC0000184, -5},  {0xC0000185, -5}, {0xC0000225, -2},
        {0xC0000001, -22}, {0xC00000A2, -22},
    };
    for (const auto& [status, error] : rows)
        EXPECT_EQ(kqvo_ntstatus_to_errno(qvo::kernel::nt(status)), error) << std::hex << status;
}

TEST(errno_translation, names_table_lookup) {
    EXPECT_EQ(kqvo_errno_names[kqvo_errno_translation_index(-14)].errno_value, 14);
    EXPECT_STREQ(kqvo_errno_names[kqvo_errno_translation_index(-1024)].name, "EUNCORRECTABLEECC");
    EXPECT_STREQ(kqvo_errno_names[kqvo_errno_translation_index(5)].name, "ENONE");
    qvo::kernel::trace_capture_clear_for_test();
    const int missing = kqvo_errno_translation_index(-15);
    EXPECT_STREQ(kqvo_errno_names[missing].name, "EUNKNOWN");
    EXPECT_EQ(missing, kqvo_errno_name_count - 1);
    EXPECT_EQ(kqvo_errno_name_count, 36);
    bool logged = false;
    for (const auto& r : qvo::kernel::trace_capture_for_test())
        logged |= r.text.find("Unable to find translation for errno") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace

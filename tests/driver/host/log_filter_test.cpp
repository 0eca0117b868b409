#include "driver/host/log_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qvo::driver_host;
using namespace std::chrono_literals;

TEST(log_filter, control_characters_are_escaped_so_no_line_can_be_forged) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"ok\n2026-01-01T00:00:00Z error forged", "ok\\n2026-01-01T00:00:00Z error forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[2Jcleared", "\\x1B[2Jcleared"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        {"back\\nslash", "back\\\\nslash"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_log_text(c.in), c.out) << c.in;
}

TEST(log_filter, repeats_of_one_shape_are_limited_and_counted_once) {
    log_filter filter(3, 100, 10s);
    const auto t0 = log_filter::clock::time_point{} + 1h;
    std::uint64_t dropped = 0;
    int written = 0;
    // One shape though the card and code differ.
    for (int i = 0; i < 50; ++i) {
        const std::string text = "zdv" + std::to_string(i % 4) + ": Unhandled ioctl: windows: 0x" +
                                 std::to_string(1000 + i) + "f, linux: 0x" + std::to_string(i);
        if (filter.admit(text, t0 + std::chrono::milliseconds(i), &dropped)) ++written;
        EXPECT_EQ(dropped, 0u);
    }
    EXPECT_EQ(written, 3);
    // Another shape still gets through, and carries the count.
    EXPECT_TRUE(filter.admit("card 1 ready", t0 + 1s, &dropped));
    EXPECT_EQ(dropped, 47u);
    EXPECT_TRUE(filter.admit("card 2 ready", t0 + 1s, &dropped));
    EXPECT_EQ(dropped, 0u);
    // A new window lets the shape through again.
    EXPECT_TRUE(
        filter.admit("zdv0: Unhandled ioctl: windows: 0x5, linux: 0x6", t0 + 11s, &dropped));
}

TEST(log_filter, many_different_messages_are_held_to_the_total) {
    log_filter filter(3, 20, 10s);
    const auto t0 = log_filter::clock::time_point{} + 1h;
    std::uint64_t dropped = 0;
    int written = 0;
    for (int i = 0; i < 5000; ++i) {
        // Words without digits: each message its own shape.
        std::string text = "checker says ";
        for (int n = i; n; n /= 26) text += static_cast<char>('a' + n % 26);
        if (filter.admit(text, t0, &dropped)) ++written;
    }
    EXPECT_EQ(written, 20);
    EXPECT_TRUE(filter.admit("later", t0 + 10s, &dropped));
    EXPECT_EQ(dropped, 4980u);
}

}  // namespace

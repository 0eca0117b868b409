// The porting layer's text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/port/kqvo_text.h"

namespace {

TEST(text, strtoul_cases) {
    struct row {
        const char* text;
        unsigned base;
        std::uint32_t value;
        std::size_t end;
    } rows[] = {
        {"0x1F", 16, 31, 4},
        {"0X1f", 16, 31, 4},
        {"12ab", 10, 12, 2},
        {"777", 8, 0777, 3},
        {"1012", 2, 5, 3},
        {"123456789012", 10, 0xFFFFFFFFu, 12},  // more digits than 32 bits hold
        {"4294967295", 10, 0xFFFFFFFFu, 10},
        {"4294967296", 10, 0xFFFFFFFFu, 10},  // ten digits that overflow: not a wrapped value
        {"123456789", 10, 123456789u, 9},
        {"FFFFFFFF", 16, 0xFFFFFFFFu, 8},
        {"100000000", 16, 0xFFFFFFFFu, 9},
        {"12", 17, 0, 0},
        {"", 10, 0, 0},
    };
    for (const auto& r : rows) {
        char* end = nullptr;
        EXPECT_EQ(kqvo_strtoul(r.text, &end, r.base), r.value) << r.text;
        EXPECT_EQ(static_cast<std::size_t>(end - r.text), r.end) << r.text;
    }
}

TEST(text, strtoull_width) {
    EXPECT_EQ(kqvo_strtoull("18446744073709551615", nullptr, 10), ~0ull);
    EXPECT_EQ(kqvo_strtoull("123456789012", nullptr, 10), 123456789012ull);
    EXPECT_EQ(kqvo_strtoull("123456789012345678901", nullptr, 10), ~0ull);
    EXPECT_EQ(kqvo_strtoull("0xFFFFFFFFFFFFFFFF", nullptr, 16), ~0ull);
}

TEST(text, snprintf_truncates_and_terminates) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kqvo_snprintf(buffer, sizeof buffer, "%s", "abcdefghij"), 7);
    EXPECT_STREQ(buffer, "abcdefg");
    buffer[0] = 'q';
    EXPECT_EQ(kqvo_snprintf(buffer, 0, "%d", 5), 0);
    EXPECT_EQ(buffer[0], 'q');
    // A null buffer measures the text in a temporary one of that length.
    EXPECT_EQ(kqvo_snprintf(nullptr, 4, "%s", "abcdef"), 3);
    EXPECT_EQ(kqvo_snprintf(nullptr, 0, "%d", 12345), 5);
}

TEST(text, strtok_r_skips_runs_of_delimiters) {
    char text[] = ",,a,bc,,d,";
    char* save = nullptr;
    std::string seen;
    for (char* t = kqvo_strtok_r(text, ",", &save); t; t = kqvo_strtok_r(nullptr, ",", &save)) seen += std::string(t) + "|";
    EXPECT_EQ(seen, "a|bc|d|");
    char empty[] = ",,,";
    save = nullptr;
    EXPECT_EQ(kqvo_strtok_r(empty, ",", &save), nullptr);
}

}  // namespace

#include "platform/win32/wide_text.h"

#include <gtest/gtest.h>

namespace {

using qvo::win32::to_narrow;
using qvo::win32::to_wide;

TEST(wide_text, converts_both_ways) {
    struct row {
        std::string utf8;
        std::u16string utf16;
    };
    const row rows[] = {
        {"", u""},
        {"plain ascii", u"plain ascii"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xe2\x82\xac 5", u"\u20ac 5"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},  // a surrogate pair
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.utf16, to_wide(r.utf8)) << r.utf8;
        EXPECT_EQ(r.utf8, to_narrow(r.utf16)) << r.utf8;
    }
}

TEST(wide_text, invalid_sequences_become_the_replacement_character) {
    EXPECT_EQ(u"a\uFFFDb", to_wide("a\xff" "b"));
    EXPECT_EQ(u"\uFFFD", to_wide("\xc3"));          // truncated sequence
    EXPECT_EQ(u"\uFFFD", to_wide("\xc0\xaf"));      // overlong form
    EXPECT_EQ("\xef\xbf\xbdx", to_narrow(u"\xD800x"));  // lone surrogate
    EXPECT_EQ(3u, qvo::win32::wide_length(u"abc"));
    EXPECT_EQ(0u, qvo::win32::wide_length(nullptr));
}

}  // namespace

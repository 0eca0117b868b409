#include "lib/qvo_mgmt/utility/software_version.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace qvo {
namespace {

TEST(software_version, parses_up_to_four_numbers_from_the_pieces) {
    const struct {
        const char* text;
        std::array<std::int32_t, 4> numbers;
    } cases[] = {
        {"7.1.15.1234", {7, 1, 15, 1234}},
        {"1..2", {1, 2, 0, 0}},
        {".3.", {3, 0, 0, 0}},
        {"2.0.0.0.9", {2, 0, 0, 0}},
        {"+4.-1.007.2147483647", {4, -1, 7, 2147483647}},
        {"-2147483648", {-2147483648, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const software_version v(c.text);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v.number(i), c.numbers[static_cast<std::size_t>(i)]) << c.text << " #" << i;
    }
}

TEST(software_version, a_piece_that_does_not_convert_stops_the_parse_and_is_logged) {
    test::log_capture log("software_version");
    for (const char* text : {"3.x.1", "3.1 .1", "3.2147483648.1", "3.+.1"}) {
        const software_version v(text);
        EXPECT_EQ(v.number(0), 3) << text;
        EXPECT_EQ(v.number(1), 0) << text;
        EXPECT_EQ(v.number(2), 0) << text;
        EXPECT_TRUE(
            log.contains("ERROR", std::string("Lexical cast failed trying to parse software id "
                                              "version string (") +
                                      text + "): bad lexical cast"))
            << text;
    }
}

TEST(software_version, orders_by_numbers_and_builds_text_from_numbers) {
    const software_version built(7, 1, 15, 0);
    EXPECT_EQ(built.text(), "7.1.15.0");
    EXPECT_EQ(software_version(0, 0, 0, 0).text(), "0.0.0.0");
    EXPECT_LT(software_version("7.1.9.0"), software_version("7.1.15.0"));
    EXPECT_LT(software_version("-1.9"), software_version("0.1"));
    EXPECT_EQ(software_version("07.1"), software_version("7.1.0.0"));
}

}  // namespace
}  // namespace qvo

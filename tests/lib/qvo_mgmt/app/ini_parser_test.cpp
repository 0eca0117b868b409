#include "lib/qvo_mgmt/app/ini_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace qvo {
namespace {

std::shared_ptr<const std::string> file_with(const test::temp_dir& dir, const std::string& text) {
    auto path = dir / "update_intervals.ini";
    test::write_file(path, text);
    return std::make_shared<const std::string>(path.string());
}

TEST(ini_reader, missing_file_or_no_path_answers_every_default) {
    test::temp_dir dir;
    for (auto path : {std::shared_ptr<const std::string>{},
                      std::make_shared<const std::string>((dir / "absent.ini").string())}) {
        ini_parser_impl ini(path);
        EXPECT_EQ(ini.get_nsec(), 0);
        EXPECT_EQ(ini.get_int("kbl:nmx", 15), 15);
        EXPECT_EQ(ini.get_string("a:b", "x"), "x");
        EXPECT_FALSE(ini.get_secname(0));
        EXPECT_EQ(ini.find_entry("kbl"), 0);
    }
}

TEST(ini_reader, integer_values_and_what_keeps_the_default) {
    test::temp_dir dir;
    ini_parser_impl ini(file_with(dir,
                                  "[kbl]\nnmx = 60\nadapter = 0\nvsu = abc\nhex = 0x10\n"
                                  "big = 99999999999\ntrail = 12 s\nneg = -3\n"));
    struct row {
        const char* key;
        int expected;
    } rows[] = {
        {"kbl:nmx", 60},  {"kbl:adapter", 0}, {"kbl:vsu", 7},  {"kbl:hex", 16}, {"kbl:big", 7},
        {"kbl:trail", 7}, {"kbl:neg", -3},    {"kbl:none", 7}, {"KBL:NMX", 60},  // iniparser folds
                                                                                 // keys to lower
                                                                                 // case
    };
    for (const auto& r : rows) EXPECT_EQ(ini.get_int(r.key, 7), r.expected) << r.key;
    EXPECT_EQ(ini.get_nsec(), 1);
    EXPECT_EQ(ini.get_secname(0).value_or(""), "kbl");
    EXPECT_NE(ini.find_entry("kbl"), 0);
    ini.unset("kbl:nmx");
    EXPECT_EQ(ini.get_int("kbl:nmx", 15), 15);
}

TEST(ini_reader, set_string_is_refused) {
    ini_parser_impl ini(nullptr);
    try {
        ini.set_string("a:b", "c");
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "setstring not implemented");
    }
    EXPECT_EQ(ini.find_entry("a:b"), 0);
}

}  // namespace
}  // namespace qvo

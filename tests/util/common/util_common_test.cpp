// The utilities' shared routines: progress frames, confirmation answers,
// exit statuses, option messages and the Driver Verifier check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"
#include "support/temp_dir.h"
#include "util/common/util_checks.h"
#include "util/common/util_console.h"
#include "util/common/util_driver.h"
#include "util/common/util_options.h"

namespace qvo::util {
namespace {

// What `body` writes to one standard stream (fd 1 or 2).
std::string capture(int fd, const std::function<void()>& body) {
    test::temp_dir dir("qvo-util-capture");
    const std::string file = (dir / "out").string();
    std::FILE* stream = fd == 1 ? stdout : stderr;
    std::fflush(stream);
    const int saved = ::dup(fd);
    std::FILE* sink = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(sink), fd);
    body();
    std::fflush(stream);
    ::dup2(saved, fd);
    ::close(saved);
    std::fclose(sink);
    return test::read_file(file);
}

// Runs `body` with `input` as standard input.
void with_input(const std::string& input, const std::function<void()>& body) {
    test::temp_dir dir("qvo-util-input");
    test::write_file(dir / "in", input);
    const int saved = ::dup(0);
    std::FILE* source = std::fopen((dir / "in").c_str(), "r");
    ::dup2(::fileno(source), 0);
    std::clearerr(stdin);
    body();
    ::dup2(saved, 0);
    ::close(saved);
    std::fclose(source);
    std::clearerr(stdin);
}

TEST(util_progress, the_bar_draws_a_fifth_of_the_percent_and_spins_until_100) {
    reset_progress_for_test();
    const std::string first = capture(1, [] { util_show_progress("Formatting", 57); });
    EXPECT_EQ(first, "Formatting: [===========         ] ( 57%) |");
    // The next frame steps back over the whole previous one.
    const std::string done = capture(1, [] { util_show_progress("Formatting", 100); });
    EXPECT_EQ(done, std::string(first.size(), '\b') + "Formatting: [====================] (100%)");
    EXPECT_EQ(done.size() - first.size(), first.size() - 2);
}

TEST(util_progress, the_multi_line_names_every_device) {
    reset_progress_for_test();
    const char* names[] = {"/dev/zdv0", "/dev/zdv1", nullptr};
    const std::uint16_t percents[] = {40, 100};
    EXPECT_EQ(capture(1, [&] { util_show_progress_multi("Formatting", names, percents); }),
              " | Formatting - /dev/zdv0:  40% | /dev/zdv1: 100%");
    const std::string second =
        capture(1, [&] { util_show_progress_multi("Formatting", names, percents); });
    EXPECT_EQ(second.substr(second.find_last_of('\b') + 1),
              " / Formatting - /dev/zdv0:  40% | /dev/zdv1: 100%");
}

TEST(util_confirm, answers_follow_the_first_character_of_a_line) {
    const struct {
        const char* input;
        bool yes;
        int prompts;
    } cases[] = {{"y\n", true, 1},   {"Yes please\n", true, 1}, {"n\n", false, 1},
                 {"No\n", false, 1}, {"\n y\ny\n", true, 3},    {"maybe\nN\n", false, 2},
                 {"", false, 1}};
    for (const auto& c : cases) {
        bool answer = !c.yes;
        std::string out;
        with_input(c.input,
                   [&] { out = capture(1, [&] { answer = util_confirm("Lead\n", nullptr); }); });
        EXPECT_EQ(answer, c.yes) << c.input;
        std::string expected = "Lead\n";
        for (int i = 0; i < c.prompts; ++i) expected += "Do you wish to continue [y/n]? ";
        EXPECT_EQ(out, expected) << c.input;
    }
}

TEST(util_exit_status, library_codes_map_to_statuses) {
    const std::pair<std::uint64_t, int> cases[] = {
        {0, 0},  {2, 3},  {3, 4},  {24, 7}, {32, 7}, {29, 10}, {31, 6}, {39, 2},
        {40, 2}, {43, 2}, {44, 2}, {45, 2}, {47, 5}, {48, 1},  {1, 1},  {5001, 1}};
    for (const auto& [code, status] : cases) EXPECT_EQ(util_exit_status(code), status) << code;
}

TEST(util_options, messages_are_worded_for_the_console) {
    const util_long_option options[] = {{"version", qvo::no_argument, nullptr, 'v'},
                                        {"verbose", qvo::no_argument, nullptr, 'V'},
                                        {"file", qvo::required_argument, nullptr, 'f'},
                                        {nullptr, 0, nullptr, 0}};
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {{{"--ver"}, "Ambiguous option -- ver\n"},
                 {{"--version=1"}, "Option doesn't take an argument -- version\n"},
                 {{"--file"}, "Option requires an argument -- file\n"},
                 {{"-f"}, "Option requires an argument -- f\n"},
                 {{"-z"}, "Unknown option -- z\n"},
                 {{"--zz=1"}, "Unknown option -- zz=1\n"}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"prog"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        qvo::reset_option_scanner_for_test();
        int result = 0;
        const std::string err = capture(2, [&] {
            result = util_getopt_long(static_cast<int>(args.size()), argv.data(), "vVf:", options);
        });
        EXPECT_EQ(result, '?') << c.message;
        EXPECT_EQ(err, c.message);
    }
}

void set_verifier_value(bool as_dword) {
    const std::u16string path = qvo::win32::to_wide(
        "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string name = qvo::win32::to_wide("VerifyDriverLevel");
    if (as_dword) {
        const DWORD zero = 0;
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                       sizeof zero);
    } else {
        const std::u16string text = qvo::win32::to_wide("0");
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * 2));
    }
    RegCloseKey(key);
}

TEST(util_driver_verifier, a_dword_of_zero_still_warns_and_a_no_declines) {
    bool go_on = true;
    EXPECT_EQ(capture(1, [&] { with_input("n\n", [&] { go_on = util_check_driver_verifier(); }); }),
              "");
    EXPECT_TRUE(go_on) << "no value: no question";
    set_verifier_value(true);
    std::string out;
    with_input("n\n", [&] { out = capture(1, [&] { go_on = util_check_driver_verifier(); }); });
    EXPECT_FALSE(go_on);
    EXPECT_EQ(out.rfind("\nWarning: Driver Verifier is currently enabled", 0), 0u) << out;
    std::uint32_t value = 7;
    EXPECT_EQ(util_read_registry_dword(
                  "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\",
                  "VerifyDriverLevel", &value),
              0u);
    EXPECT_EQ(value, 0u);
}

TEST(util_driver_verifier, a_text_value_is_not_the_verifier) {
    set_verifier_value(false);
    bool go_on = false;
    EXPECT_EQ(capture(1, [&] { go_on = util_check_driver_verifier(); }), "");
    EXPECT_TRUE(go_on);
    std::uint32_t value = 0;
    EXPECT_EQ(util_read_registry_dword(
                  "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\",
                  "VerifyDriverLevel", &value),
              static_cast<std::uint32_t>(ERROR_BAD_FORMAT));
}

TEST(util_driver, with_no_driver_the_mismatch_message_has_no_version) {
    const std::string err = capture(2, [] { util_report_driver_mismatch("qvo-format"); });
    EXPECT_NE(
        err.find("Error: This version of qvo-format is not compatible with the running driver.\n"),
        std::string::npos);
    EXPECT_NE(err.find("qvo-format version: 4.1.1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("KBL driver version: Version is not available\n"), std::string::npos) << err;
    char text[255];
    EXPECT_EQ(util_driver_version_text(text), 14);
}

TEST(util_console, only_ctrl_c_and_break_are_caught) {
    util_interrupted = 0;
    EXPECT_FALSE(util_console_ctrl_handler(2));
    EXPECT_EQ(util_interrupted, 0);
    EXPECT_TRUE(util_console_ctrl_handler(CTRL_BREAK_EVENT));
    EXPECT_EQ(util_interrupted, 1);
}

}  // namespace
}  // namespace qvo::util

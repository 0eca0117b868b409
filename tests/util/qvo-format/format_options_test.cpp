// qvo-format's command line: refusals with their texts and status 2, and the
// version and help answers, run as a process.
#include <gtest/gtest.h>

#include "driver/port/driver_version.h"
#include "program_run.h"

namespace {

using qvo::test::run_program;

struct refused_line {
    std::vector<std::string> args;
    const char* message;  // the start of standard error
};

TEST(format_options, bad_command_lines_are_refused_with_status_2) {
    const refused_line cases[] = {
        {{}, "Veltrano format utility (v"},
        {{"-y"}, "Veltrano format utility (v"},
        {{"-s", "10", "/dev/zdv0"}, "Invalid parameter '-s 10'.\n  Did you specify units?\n"},
        {{"-b", "4M", "/dev/zdv0"},
         "Argument -b has invalid units 'M'. Must be one of 'B','K'\n    (Bytes, Kilobytes)\n"},
        {{"-s", "18447P", "/dev/zdv0"},
         "Invalid argument '18447P' for -s. Size must be less than 18446\n"},
        {{"-s", "0G", "/dev/zdv0"},
         "Invalid argument '0G' for -s. Size must be numeric and non-zero,\n"
         "    and must be less than 18446744073709551615\n"},
        {{"-s", "101%", "/dev/zdv0"},
         "Invalid argument '101%' for -s.  Percentage must be between 1% and 100%.\n"},
        {{"-s", "1GB", "/dev/zdv0"}, "Invalid unit specification 'GB'.\n"},
        {{"-e300%", "/dev/zdv0"}, "Invalid parameter -e 300%\n"},
        {{"-e0", "/dev/zdv0"}, "Invalid parameter -e 0\n"},
        {{"-b", "8G", "/dev/zdv0"}, "Argument -b has invalid units 'G'."},
        {{"-b", "4194304K", "/dev/zdv0"},
         "Invalid argument '4194304K' for -b. Size must be less than 4294967296\n"},
        {{"-s", "1G", "-o", "2G", "/dev/zdv0"},
         "Error: Only one of -o and/or -s may be used at a time.\n"},
        {{"-s", "1G", "-s", "2G", "/dev/zdv0"},
         "Error: Only one of -o and/or -s may be used at a time.\n"},
        {{"--bogus", "/dev/zdv0"}, "Unknown option -- bogus\nVeltrano format utility (v"},
        {{"/dev/zdv0", "-s"}, "Option requires an argument -- s\nVeltrano format utility (v"},
        {{"-x", "/dev/zdv0"}, "Unknown option -- x\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_program(QVO_FORMAT_BINARY, c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.status, 2) << line << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << line << "\n" << r.err;
        EXPECT_EQ(r.out.find("Creating block device"), std::string::npos) << line;
    }
}

TEST(format_options, sizes_within_limits_pass_the_command_line) {
    // Accepted lines get as far as the administrator check: no driver runs
    // here, so they end with the driver-not-loaded status, not 2.
    const std::vector<std::vector<std::string>> accepted = {
        {"-s", "18446P", "/dev/zdv0"},  {"-s", "100%", "/dev/zdv0"},
        {"-b", "4096", "/dev/zdv0"},    {"-b", "4K", "/dev/zdv0"},
        {"-e50%", "/dev/zdv0"},         {"-e", "/dev/zdv0"},
        {"--sparse=1000", "/dev/zdv0"}, {"--block-size=512", "--device-size", "16T", "/dev/zdv0"},
    };
    for (const auto& args : accepted) {
        const auto r = run_program(QVO_FORMAT_BINARY, args);
        EXPECT_EQ(r.status, 3) << args[0] << " " << r.err;
        EXPECT_EQ(r.err, "Error: Veltrano driver not loaded.  Exiting.\n") << args[0];
    }
}

TEST(format_options, a_separate_word_after_e_is_a_device) {
    // "50%" is a second device operand: the line is valid.
    const auto r = run_program(QVO_FORMAT_BINARY, {"-e", "50%", "/dev/zdv0"});
    EXPECT_EQ(r.status, 3) << r.err;
}

TEST(format_options, version_and_help_answer_on_standard_output) {
    auto r = run_program(QVO_FORMAT_BINARY, {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(qvo::driver::driver_version_text) + "\n");
    r = run_program(QVO_FORMAT_BINARY, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("Veltrano format utility (v") +
                              qvo::driver::driver_version_text + ")\n",
                          0),
              0u);
    EXPECT_NE(r.out.find("usage: qvo-format [options] <device>\n"), std::string::npos);
    EXPECT_NE(r.out.find("Default = maximum that can be addressed: 281474976710656).\n"),
              std::string::npos);
    EXPECT_TRUE(r.err.empty());
}

TEST(format_options, the_rescan_warning_follows_the_order_of_q_and_r) {
    const char* warning =
        "Warning: The fast-rescan option is deprecated and is now default behavior.";
    auto r = run_program(QVO_FORMAT_BINARY, {"-r", "-q", "/dev/zdv0"});
    EXPECT_NE(r.out.find(warning), std::string::npos);
    r = run_program(QVO_FORMAT_BINARY, {"-q", "-r", "/dev/zdv0"});
    EXPECT_EQ(r.out.find(warning), std::string::npos);
}

TEST(format_options, only_an_administrator_may_format) {
    const auto r = run_program(QVO_FORMAT_BINARY, {"-y", "/dev/zdv0"}, {}, true);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.err,
              "Access Denied. Administrator permissions are needed to run qvo-format.\n"
              "Use an administrator command prompt to run this application.\n");
}

}  // namespace

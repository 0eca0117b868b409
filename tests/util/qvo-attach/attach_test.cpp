// qvo-attach run as a process: its command line, and attaches against the
// driver host with a simulated card.
#include <gtest/gtest.h>

#include "driver/port/driver_version.h"
#include "driver_host_process.h"
#include "program_run.h"

namespace {

using qvo::test::run_program;

TEST(attach_command_line, refused_lines_print_the_usage_on_standard_error) {
    const struct {
        std::vector<std::string> args;
        std::string first_lines;
    } cases[] = {
        {{}, "Veltrano qvo-attach utility ("},
        {{"-x", "/dev/zdv0"},
         "Unknown option -- x\nInvalid option ?\nVeltrano qvo-attach utility ("},
        {{"-i", "/dev/zdv0"}, "Invalid option i\nVeltrano qvo-attach utility ("},
        {{"--csi", "/dev/zdv0"}, "Invalid option i\nVeltrano qvo-attach utility ("},
        {{"-q"}, "Veltrano qvo-attach utility ("},
    };
    for (const auto& c : cases) {
        const auto r = run_program(QVO_ATTACH_BINARY, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.first_lines, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: qvo-attach <device-node> ...\n"), std::string::npos);
    }
}

TEST(attach_command_line, version_help_no_driver_and_no_administrator) {
    auto r = run_program(QVO_ATTACH_BINARY, {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(qvo::driver::driver_version_text) + "\n");
    r = run_program(QVO_ATTACH_BINARY, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("   -r, --rescan            Force a metadata rescan.\n"),
              std::string::npos);
    r = run_program(QVO_ATTACH_BINARY, {"/dev/zdv0"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: Veltrano driver not loaded.  Exiting.\n");
    r = run_program(QVO_ATTACH_BINARY, {"/dev/zdv0"}, {}, true);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(
        r.err.rfind("Access Denied. Administrator permissions are needed to run qvo-attach.\n", 0),
        0u);
}

class attach_host : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(host.stop()); }
    qvo::test::driver_host_process host;
};

TEST_F(attach_host, a_blank_card_has_no_leb_map_and_a_missing_one_is_not_found) {
    ASSERT_TRUE(host.start(1));
    const auto r = run_program(QVO_ATTACH_BINARY, {"-Q", "/dev/zdv7", "/dev/zdv0"});
    EXPECT_EQ(r.status, 6);  // from the last failing device
    EXPECT_EQ(r.err,
              "Error: Could not find device '/dev/zdv7'.\n"
              "Additional details about the error may be found in system logs.\n"
              "Error: Device '/dev/zdv0' does not contain persistent LEB map.\n"
              "   Please contact the device vendor.\n"
              "Additional details about the error may be found in system logs.\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(attach_host, a_detached_card_attaches_and_then_is_already_attached) {
    ASSERT_TRUE(host.start_attached(1));
    auto r = run_program(QVO_DETACH_BINARY, {"-q", "-f", "/dev/zdv0"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_program(QVO_ATTACH_BINARY, {"-Q", "-c", "/dev/zdv0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " /dev/zdv0 - attached. (Warning: device name not available)\n");
    r = run_program(QVO_ATTACH_BINARY, {"/dev/zdv0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Attaching: ["), std::string::npos);
    EXPECT_NE(r.out.find(" /dev/zdv0 - already attached. (Warning: device name not available)\n"),
              std::string::npos);
    r = run_program(QVO_ATTACH_BINARY, {"-q", "/dev/zdv0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.empty()) << r.out;  // quiet: only a known disk name
}

}  // namespace

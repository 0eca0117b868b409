// qvo-detach run as a process: its command line, and detaches against the
// driver host with a simulated card.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/port/driver_version.h"
#include "driver_host_process.h"
#include "platform/places/places.h"
#include "program_run.h"

namespace {

using qvo::test::run_program;

TEST(detach_command_line, refused_lines_and_the_immediate_warning) {
    auto r = run_program(QVO_DETACH_BINARY, {"-x", "/dev/zdv0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(
                  "Unknown option -- x\nError: Invalid option ?\nVeltrano qvo-detach utility (", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("usage: qvo-detach [<options>] <device-node> ...\n"), std::string::npos);
    r = run_program(QVO_DETACH_BINARY, {});
    EXPECT_EQ(r.status, 2);
    // No driver: the warning for -i comes first, unless -q came before it.
    const char* warning = "Warning: immediate option not supported, ignoring.\n";
    r = run_program(QVO_DETACH_BINARY, {"-i", "-q", "/dev/zdv0"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, std::string(warning) + "Error: Veltrano driver not loaded.  Exiting.\n");
    r = run_program(QVO_DETACH_BINARY, {"-q", "-i", "/dev/zdv0"});
    EXPECT_EQ(r.err, "Error: Veltrano driver not loaded.  Exiting.\n");
    r = run_program(QVO_DETACH_BINARY, {"-v"});
    EXPECT_EQ(r.out, std::string(qvo::driver::driver_version_text) + "\n");
    r = run_program(QVO_DETACH_BINARY, {"/dev/zdv0"}, {}, true);
    EXPECT_EQ(r.status, 4);
}

class detach_host : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(host.stop()); }
    qvo::test::driver_host_process host;
};

TEST_F(detach_host, without_force_a_disk_the_system_cannot_remove_keeps_the_card_attached) {
    ASSERT_TRUE(host.start_attached(1));
    const auto disk = qvo::platform::device_dir() / "zdv0.nbd";
    // The system's device tree names no disk of this card, so it cannot be
    // removed safely: the card stays attached and its disk served.
    auto r = run_program(QVO_DETACH_BINARY, {"-Q", "/dev/zdv0"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "Error: failed to detach /dev/zdv0: device busy.\n");
    EXPECT_TRUE(std::filesystem::exists(disk));
    r = run_program(QVO_DETACH_BINARY, {"-f", "/dev/zdv0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" /dev/zdv0 - detached. (Warning: device name not available)\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(disk));
    r = run_program(QVO_DETACH_BINARY, {"-Q", "/dev/zdv0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " /dev/zdv0 - already detached.\n");
    r = run_program(QVO_DETACH_BINARY, {"-q", "/dev/zdv0", "/dev/zdv3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "Error: Could not find device '/dev/zdv3'.\n");
}

}  // namespace

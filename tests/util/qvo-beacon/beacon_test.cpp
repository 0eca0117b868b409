// qvo-beacon run as a process, against the driver host with a simulated card.
#include <gtest/gtest.h>

#include <cstdio>

#include "driver/port/driver_version.h"
#include "driver_host_process.h"
#include "platform/card/card_description.h"
#include "program_run.h"

namespace {

using qvo::test::run_program;

TEST(beacon_command_line, bad_lines_print_the_usage_on_standard_error) {
    const struct {
        std::vector<std::string> args;
        const char* first_line;
    } cases[] = {
        {{}, "Veltrano qvo-beacon utility ("},
        {{"/dev/zdv0", "/dev/zdv1"}, "Veltrano qvo-beacon utility ("},
        {{"-x", "/dev/zdv0"},
         "Unknown option -- x\nInvalid option ?\nVeltrano qvo-beacon utility ("},
    };
    for (const auto& c : cases) {
        const auto r = run_program(QVO_BEACON_BINARY, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.first_line, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Usage: qvo-beacon <device-node>\n"), std::string::npos);
        EXPECT_EQ(r.out.find("beacon"), std::string::npos);
    }
}

TEST(beacon_command_line, version_help_and_no_driver) {
    auto r = run_program(QVO_BEACON_BINARY, {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(qvo::driver::driver_version_text) + "\n");
    r = run_program(QVO_BEACON_BINARY, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("   <device-node> must be a control device (e.g. \\\\.\\zdv0)\n"),
              std::string::npos);
    r = run_program(QVO_BEACON_BINARY, {"/dev/zdv0"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: Veltrano driver not loaded.  Exiting.\n");
}

class beacon_host : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start(1)); }
    void TearDown() override { EXPECT_TRUE(host.stop()); }
    qvo::test::driver_host_process host;
};

// "dddd:bb:ss.f" as the utility prints it: "b:s.f" in hexadecimal without leading zeros.
std::string pci_line(const std::string& location) {
    unsigned domain = 0, bus = 0, slot = 0, function = 0;
    std::sscanf(location.c_str(), "%x:%x:%x.%x", &domain, &bus, &slot, &function);
    char text[64];
    std::snprintf(text, sizeof text, "PCI address: %x:%x.%x\n", bus, slot, function);
    return text;
}

TEST_F(beacon_host, the_beacon_follows_the_last_switch_and_stays_set) {
    const struct {
        std::vector<std::string> args;
        const char* shown;
    } steps[] = {
        {{"/dev/zdv0"}, "/dev/zdv0 beacon OFF\n"},
        {{"-0", "-1", "/dev/zdv0"}, "/dev/zdv0 beacon ON\n"},
        {{"/dev/zdv0"}, "/dev/zdv0 beacon ON\n"},
        {{"-1", "-0", "/dev/zdv0"}, "/dev/zdv0 beacon OFF\n"},
        {{"--on", "\\\\.\\zdv0"}, "\\\\.\\zdv0 beacon ON\n"},
        {{"--off", "/dev/zdv0"}, "/dev/zdv0 beacon OFF\n"},
    };
    for (const auto& s : steps) {
        const auto r = run_program(QVO_BEACON_BINARY, s.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, s.shown);
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

TEST_F(beacon_host, the_pci_address_comes_before_the_beacon_line) {
    const qvo::card::card_description d;
    const auto r = run_program(QVO_BEACON_BINARY, {"-p", "-1", "/dev/zdv0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pci_line(d.location) + "/dev/zdv0 beacon ON\n");
}

TEST_F(beacon_host, a_card_that_is_not_there_is_reported) {
    const auto r = run_program(QVO_BEACON_BINARY, {"-1", "/dev/zdv5"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("Unable to open /dev/zdv5: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
}

}  // namespace

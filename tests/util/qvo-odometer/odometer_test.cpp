// qvo-odometer run as a process: its command line, and the document of a
// card of the driver host, checked by jq.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/port/driver_version.h"
#include "driver_host_process.h"
#include "platform/places/places.h"
#include "program_run.h"

namespace {

using qvo::test::run_program;
namespace fs = std::filesystem;

// jq's answer to `filter` over `file`, without its line end.
std::string jq(const std::string& filter, const fs::path& file) {
    const std::string command = "jq -r '" + filter + "' " + file.string() + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(odometer_command_line, refused_lines_and_the_first_option) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"/dev/zdv0", "a", "b"}}) {
        const auto r = run_program(QVO_ODOMETER_BINARY, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(
            r.err.rfind("Error: Wrong number of arguments.\n\nVeltrano qvo-odometer utility (v", 0),
            0u)
            << r.err;
    }
    auto r = run_program(QVO_ODOMETER_BINARY, {"-v", "-h"});
    EXPECT_EQ(r.out, std::string(qvo::driver::driver_version_text) + "\n");
    r = run_program(QVO_ODOMETER_BINARY, {"-h", "-v"});
    EXPECT_NE(r.out.find("  Retrieve odometer.\n"), std::string::npos);
    r = run_program(QVO_ODOMETER_BINARY, {"/dev/zdv0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: Veltrano driver not loaded.\nError: exception - The driver is not loaded.\n");
    EXPECT_TRUE(r.out.empty());
}

class odometer_host : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start_attached(1)); }
    void TearDown() override { EXPECT_TRUE(host.stop()); }
    qvo::test::driver_host_process host;
};

TEST_F(odometer_host, the_document_goes_to_the_file_and_passes_jq) {
    const fs::path file = fs::path(qvo::platform::state_dir()) / "out.json";
    const auto r = run_program(QVO_ODOMETER_BINARY, {"/dev/zdv0", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(
        jq("keys | join(\",\")", file),
        "board_name,host_name,odometer,qvo_serial_number,time,time_epoc,veltra_version_string");
    EXPECT_EQ(jq(".odometer | keys | length", file), "8");
    EXPECT_EQ(jq(".veltra_version_string", file), qvo::driver::driver_version_text);
    // The two time members describe one second.
    EXPECT_EQ(jq(".time_epoc | strftime(\"%Y-%m-%d %H:%M:%S (UTC)\")", file), jq(".time", file));
    EXPECT_EQ(jq(".odometer.origin_timestamp_secs | type", file), "number");
}

TEST_F(odometer_host, a_card_that_does_not_open_leaves_an_existing_file_alone) {
    const fs::path file = fs::path(qvo::platform::state_dir()) / "kept.json";
    std::ofstream(file) << "{}";
    const auto r = run_program(QVO_ODOMETER_BINARY, {"/dev/zdv4", file.string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("Error: Unable to open /dev/zdv4: ", 0), 0u) << r.err;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{}");
}

}  // namespace

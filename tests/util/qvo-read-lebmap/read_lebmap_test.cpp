// qvo-read-lebmap run as a process: its command line, and the card's log
// and LEB mapping read from the driver host, to standard output or a file.
#include <gtest/gtest.h>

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

std::string read_file(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(read_lebmap_command_line, refused_lines_version_and_unwritable_files) {
    auto r = run_program(QVO_READ_LEBMAP_BINARY, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("Wrong number of arguments\n\nVeltrano qvo-read-lebmap utility (", 0), 0u)
        << r.err;
    r = run_program(QVO_READ_LEBMAP_BINARY, {"-x", "/dev/zdv0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("Unknown option -- x\nInvalid option ?\n", 0), 0u) << r.err;
    for (const auto& args : std::vector<std::vector<std::string>>{{"-m", "-v"}, {"-v", "-m"}}) {
        r = run_program(QVO_READ_LEBMAP_BINARY, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(qvo::driver::driver_version_text) + "\n");
    }
    // A file in a missing folder: refused before the library starts, no line end.
    r = run_program(QVO_READ_LEBMAP_BINARY, {"/dev/zdv0", "/nonexistent/folder/out.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Unable to create file for writing: No such file or directory");
    r = run_program(QVO_READ_LEBMAP_BINARY, {"/dev/zdv0"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: Veltrano driver not loaded.  Exiting.\n");
}

class read_lebmap_host : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start_attached(1)); }
    void TearDown() override { EXPECT_TRUE(host.stop()); }
    qvo::test::driver_host_process host;
};

TEST_F(read_lebmap_host, the_log_as_xml_and_the_map_as_text) {
    auto r = run_program(QVO_READ_LEBMAP_BINARY, {"/dev/zdv0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\" ?>\n<media_event_log version=\"4\"", 0), 0u)
        << r.out;
    const fs::path file = fs::path(qvo::platform::state_dir()) / "mel.xml";
    r = run_program(QVO_READ_LEBMAP_BINARY, {"/dev/zdv0", file.string(), "ignored"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_read, fs::perms::owner_read);

    r = run_program(QVO_READ_LEBMAP_BINARY, {"-m", "/dev/zdv0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
}

TEST_F(read_lebmap_host, a_failed_run_leaves_an_existing_file_as_it_was) {
    const fs::path file = fs::path(qvo::platform::state_dir()) / "kept.txt";
    std::ofstream(file) << "earlier";
    const auto r = run_program(QVO_READ_LEBMAP_BINARY, {"/dev/zdv5", file.string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(file), "earlier");
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind("kept.txt.", 0), std::string::npos)
            << entry.path();
}

}  // namespace

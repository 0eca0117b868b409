#include "lib/qvo_mgmt/utility/fsys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "log_capture.h"
#include "platform/win32/event_log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace qvo {
namespace {

class fsys_test : public ::testing::Test {
protected:
    test::temp_dir dir{"fsys"};
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("fsys_test");
    test::log_capture log{"fsys_test"};

    void tree(const fs::path& root) {
        fs::create_directories(root / "b");
        test::write_file(root / "a.txt", "alpha");
        test::write_file(root / "b" / "c.log", "gamma");
    }
};

TEST_F(fsys_test, copy_tree_copies_nested_folders) {
    tree(dir / "src");
    ASSERT_TRUE(fsys::copy_tree(logger, dir / "src", dir / "dst"));
    EXPECT_EQ(test::read_file(dir / "dst" / "a.txt"), "alpha");
    EXPECT_EQ(test::read_file(dir / "dst" / "b" / "c.log"), "gamma");
    fs::create_directory(dir / "empty");
    EXPECT_TRUE(fsys::copy_tree(logger, dir / "empty", dir / "empty_copy"));
    EXPECT_TRUE(fs::is_empty(dir / "empty_copy"));
}

TEST_F(fsys_test, copy_tree_fails_on_an_existing_target_file_and_keeps_what_was_copied) {
    tree(dir / "src");
    fs::create_directories(dir / "dst" / "b");
    test::write_file(dir / "dst" / "b" / "c.log", "old");
    test::write_file(dir / "dst" / "a.txt", "old a");
    EXPECT_FALSE(fsys::copy_tree(logger, dir / "src", dir / "dst"));
    EXPECT_TRUE(log.contains("ERROR", "Failed to copy file system entity ("));
    EXPECT_EQ(test::read_file(dir / "dst" / "b" / "c.log"), "old");
    EXPECT_EQ(test::read_file(dir / "dst" / "a.txt"), "old a");
    bool reported = false;
    for (const auto& e : win32::read_event_journal())
        if (e.id == 0xC0000001 && !e.strings.empty() &&
            e.strings.back().find("Failed to copy") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(fsys_test, copy_tree_needs_the_targets_parent) {
    tree(dir / "src");
    EXPECT_FALSE(fsys::copy_tree(logger, dir / "src", dir / "missing" / "dst"));
    EXPECT_TRUE(log.contains("ERROR", "Cannot create target directory "));
}

TEST_F(fsys_test, delete_file_if_exists) {
    EXPECT_TRUE(fsys::delete_file_if_exists(logger, dir / "absent"));
    EXPECT_TRUE(log.lines().empty());
    test::write_file(dir / "f", "x");
    EXPECT_TRUE(fsys::delete_file_if_exists(logger, dir / "f"));
    EXPECT_FALSE(fs::exists(dir / "f"));
    EXPECT_TRUE(log.contains("DEBUG", "Deleting file \"" + (dir / "f").string() + "\" ..."));
    fs::create_directories(dir / "full" / "x");
    EXPECT_FALSE(fsys::delete_file_if_exists(logger, dir / "full"));
    EXPECT_TRUE(log.contains("ERROR", "Error deleting file: "));
    EXPECT_EQ(fsys::quoted("a\"b&c"), "\"a&\"b&&c\"");
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

TEST_F(fsys_test, archive_tree_writes_a_bzip2_tar_that_tar_lists) {
    tree(dir / "src");
    const fs::path archive = dir / "out.tar.bz2";
    ASSERT_TRUE(fsys::archive_tree(logger, dir / "src", archive));
    EXPECT_EQ(test::read_file(archive).substr(0, 4), "BZh9");
    const std::string listing = run("tar -tjf '" + archive.string() + "' | sort");
    EXPECT_EQ(listing, "/\n/a.txt\n/b/\n/b/c.log\n");
    const std::string content = run("tar -xjOf '" + archive.string() + "' /b/c.log 2>/dev/null");
    EXPECT_EQ(content, "gamma");
}

TEST_F(fsys_test, archive_tree_pads_members_to_blocks_and_ends_with_two_zero_blocks) {
    fs::create_directory(dir / "src");
    test::write_file(dir / "src" / "f513", std::string(513, 'x'));
    const fs::path archive = dir / "out.tar.bz2";
    ASSERT_TRUE(fsys::archive_tree(logger, dir / "src", archive));
    const std::string tar = run("bzip2 -dc '" + archive.string() + "' | wc -c");
    // "/" header, "f513" header, two data blocks, two end blocks.
    EXPECT_EQ(std::stoi(tar), 512 * 6);
}

TEST_F(fsys_test, archive_tree_into_a_missing_folder_fails_and_creates_nothing) {
    tree(dir / "src");
    test::log_capture compression("compression");
    EXPECT_FALSE(fsys::archive_tree(logger, dir / "src", dir / "none" / "out.tar.bz2"));
    EXPECT_TRUE(log.contains("ERROR", "Archive creation failed: Failed to initialize tar file "));
    EXPECT_TRUE(compression.contains("ERROR", "Failed to open file "));
    EXPECT_FALSE(fs::exists(dir / "none"));
}

}  // namespace
}  // namespace qvo

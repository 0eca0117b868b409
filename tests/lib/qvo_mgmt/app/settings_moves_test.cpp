// The server's choices when moving legacy folders and files.
#include <sys/stat.h>

#include "settings_fixture.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

class settings_moves : public settings_folders {
protected:
    void SetUp() override {
        settings_folders::SetUp();
        dirs = make();
        ASSERT_TRUE(dirs) << error;
        fs::create_directories(legacy);
        test::write_file(legacy / "a.key", "legacy a");
        test::write_file(legacy / "b.key", "legacy b");
        fs::create_directories(target);
        test::write_file(target / "a.key", "current a");
    }
    std::shared_ptr<settings_dir_helpers> dirs;
    fs::path legacy = profile() / "qvo/agent_keys";
    fs::path target = root / "ProgramData/qvo/agent_keys";
};

TEST_F(settings_moves, overwrite_decides_whether_target_files_are_replaced) {
    EXPECT_TRUE(dirs->migrate_dir("agent_keys", false, true, false));
    EXPECT_EQ(test::read_file(target / "a.key"), "current a");
    EXPECT_EQ(test::read_file(target / "b.key"), "legacy b");
    EXPECT_TRUE(dirs->migrate_dir("agent_keys", true, true, true));
    EXPECT_EQ(test::read_file(target / "a.key"), "legacy a");
    EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(settings_moves, remove_legacy_false_keeps_the_legacy_folder) {
    EXPECT_TRUE(dirs->migrate_dir("agent_keys", false, true, false));
    EXPECT_TRUE(fs::exists(legacy / "b.key"));
}

TEST_F(settings_moves, a_partial_copy_never_removes_the_legacy_folder) {
    // A pipe cannot be copied as a file, whoever runs the test.
    ASSERT_EQ(mkfifo((legacy / "c.key").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dirs->migrate_dir("agent_keys", false, true, true));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to copy file: "),
              std::string::npos);
    EXPECT_TRUE(fs::exists(legacy / "b.key"));

    testing::internal::CaptureStderr();
    EXPECT_TRUE(dirs->migrate_dir("agent_keys", false, false, true));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::read_file(target / "b.key"), "legacy b");
    EXPECT_TRUE(fs::exists(legacy / "c.key")) << "the uncopied file must survive";

    fs::remove(legacy / "c.key");
    EXPECT_TRUE(dirs->migrate_dir("agent_keys", false, false, true));
    EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(settings_moves, the_servers_file_move_always_removes_the_legacy_file) {
    test::write_file(profile() / "qvo/qvo-msrv.cfg", "cfg");
    EXPECT_TRUE(dirs->migrate_file("qvo-msrv.cfg"));
    EXPECT_EQ(test::read_file(root / "ProgramData/qvo/qvo-msrv.cfg"), "cfg");
    EXPECT_FALSE(fs::exists(profile() / "qvo/qvo-msrv.cfg"));
}

}  // namespace
}  // namespace qvo

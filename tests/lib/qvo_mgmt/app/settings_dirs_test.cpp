#include "lib/qvo_mgmt/app/settings_dirs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "settings_fixture.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

TEST_F(settings_folders, defaults_come_from_the_program_and_the_common_folder) {
    auto dirs = make();
    ASSERT_TRUE(dirs) << error;
    EXPECT_EQ(dirs->static_data_dir(), root / "bin/resources");
    EXPECT_EQ(dirs->doc_dir(), root / "doc");
    EXPECT_EQ(dirs->runtime_data_dir(), root / "ProgramData/qvo");
    EXPECT_EQ(dirs->config_dir(), root / "ProgramData/qvo");
    EXPECT_TRUE(fs::is_directory(root / "ProgramData/qvo"));
    EXPECT_EQ(fs::status(root / "ProgramData/qvo").permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(root / "ProgramData/qvo/.ios_tmp"));
}

TEST_F(settings_folders, unusable_folders_stop_the_program_with_a_reason) {
    test::write_file(root / "afile", "x");
    struct row {
        std::function<void()> arrange;
        std::string runtime, config;
        std::string reason;
    } rows[] = {
        {[&] { fs::remove_all(root / "bin/resources"); }, "", "",
         "Static data directory (" + (root / "bin/resources").string() +
             ") does not exist.  Files were not properly installed."},
        {[&] { fs::remove_all(root / "doc"); }, "", "",
         "Documentation directory (" + (root / "doc").string() + ") does not exist."},
        {[] {}, (root / "no/such").string(), "",
         "Failed to create runtime data directory (" + (root / "no/such").string() +
             "). Please assure that this application has write permissions.  Error: "},
        {[] {}, (root / "afile").string(), "",
         "Runtime data path (" + (root / "afile").string() +
             ") is not a directory. Please remove the file and try running the application again."},
        {[] {}, "", (root / "cfg").string(),
         "Config directory (" + (root / "cfg").string() +
             ") does not exist.  Files were not properly installed."},
        {[] { setenv("QVO_FOLDER_COMMON_APPDATA", "", 1); }, "", "",
         "Unable to lookup user appdir."},
    };
    for (auto& r : rows) {
        SetUp();
        r.arrange();
        EXPECT_FALSE(make(r.runtime, r.config));
        EXPECT_EQ(error.rfind("Failed to initialize settings folders.  Reason: " + r.reason, 0), 0u)
            << error;
        EXPECT_EQ(error.substr(error.size() - 12), ".  Exiting.\n") << error;
    }
}

TEST_F(settings_folders, an_unwritable_runtime_folder_is_refused) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    fs::create_directories(root / "ro");
    fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(make((root / "ro").string()));
    EXPECT_NE(error.find("Permission denied while trying to access runtime data directory (" +
                         (root / "ro").string() + "). Are you running as root?"),
              std::string::npos);
    fs::permissions(root / "ro", fs::perms::owner_all);
}

TEST_F(settings_folders, legacy_files_move_in_without_overwriting) {
    auto dirs = make();
    ASSERT_TRUE(dirs);
    fs::create_directories(profile() / "qvo");
    test::write_file(profile() / "qvo/qvo-agent-uuid", "old-uuid");
    test::write_file(profile() / "qvo/update_intervals.ini", "[kbl]\nnmx=60\n");
    test::write_file(dirs->runtime_data_dir() / "update_intervals.ini", "kept");

    EXPECT_TRUE(dirs->migrate_file("qvo-agent-uuid", true));
    EXPECT_EQ(test::read_file(dirs->runtime_data_dir() / "qvo-agent-uuid"), "old-uuid");
    EXPECT_FALSE(fs::exists(profile() / "qvo/qvo-agent-uuid"));

    EXPECT_TRUE(dirs->migrate_file("update_intervals.ini", false));
    EXPECT_EQ(test::read_file(dirs->runtime_data_dir() / "update_intervals.ini"), "kept");
    EXPECT_TRUE(fs::exists(profile() / "qvo/update_intervals.ini"));
    EXPECT_TRUE(dirs->migrate_file("qvo-agent-cfg.xml", false));  // nothing left behind
}

TEST_F(settings_folders, legacy_folders_merge_and_are_removed_after_the_copy) {
    auto dirs = make();
    ASSERT_TRUE(dirs);
    fs::create_directories(profile() / "qvo/agent_keys/sub");
    test::write_file(profile() / "qvo/agent_keys/a.key", "legacy a");
    test::write_file(profile() / "qvo/agent_keys/sub/b.key", "legacy b");
    fs::create_directories(dirs->runtime_data_dir() / "agent_keys");
    test::write_file(dirs->runtime_data_dir() / "agent_keys/a.key", "current a");

    EXPECT_TRUE(dirs->migrate_dir("agent_keys"));
    EXPECT_EQ(test::read_file(dirs->runtime_data_dir() / "agent_keys/a.key"), "current a");
    EXPECT_EQ(test::read_file(dirs->runtime_data_dir() / "agent_keys/sub/b.key"), "legacy b");
    EXPECT_FALSE(fs::exists(profile() / "qvo/agent_keys"));

    // Logs go beside the runtime folder; "qvo-logs" is also found without the "qvo" level.
    fs::create_directories(profile() / "qvo-logs");
    test::write_file(profile() / "qvo-logs/old.log", "log");
    EXPECT_TRUE(dirs->migrate_dir("qvo-logs"));
    EXPECT_EQ(test::read_file(root / "ProgramData/qvo-logs/old.log"), "log");
}

TEST_F(settings_folders, a_legacy_item_of_the_wrong_kind_is_skipped) {
    auto dirs = make();
    ASSERT_TRUE(dirs);
    fs::create_directories(profile() / "qvo");
    test::write_file(profile() / "qvo/cm_certs", "a file, not a folder");
    fs::create_directories(root / "Common Files/KBL Utils/resources/cm_certs");
    EXPECT_EQ(dirs->find_legacy_item("cm_certs", true),
              root / "Common Files/KBL Utils/resources/cm_certs");
    EXPECT_EQ(dirs->find_legacy_item("cm_certs", false), profile() / "qvo/cm_certs");
    EXPECT_EQ(dirs->find_legacy_item("nothing", false), fs::path());
}

TEST_F(settings_folders, older_windows_look_in_the_default_user_profile) {
    auto dirs = make();
    ASSERT_TRUE(dirs);
    setenv("QVO_OS_VERSION", "5.2.3790", 1);
    set("QVO_FOLDER_APPDATA", root / "Documents and Settings/me/Application Data");
    const auto legacy =
        root / "Documents and Settings/Default User/Application Data/qvo/qvo-agent-cfg.xml";
    fs::create_directories(legacy.parent_path());
    test::write_file(legacy, "<cfg/>");
    EXPECT_EQ(dirs->find_legacy_item("qvo-agent-cfg.xml", false), legacy);
}

TEST_F(settings_folders, a_failed_folder_lookup_names_its_place) {
    auto dirs = make();
    ASSERT_TRUE(dirs);
    setenv("QVO_FOLDER_SYSTEM", "", 1);
    try {
        dirs->find_legacy_item("x", false);
        FAIL();
    } catch (const com_runtime_error& e) {
        EXPECT_STREQ(e.what(), "common\\settings_dir_helpers(302): 0x80004005");
    }
}

}  // namespace
}  // namespace qvo

#include "platform/win32/places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace {

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(0, ::stat(p.c_str(), &st));
    return st.st_mode & 0777;
}

TEST(places, follow_the_environment_and_are_created_owner_only) {
    qvo::test::temp_dir root;
    setenv("QVO_DEV_DIR", (root / "a/dev").c_str(), 1);
    setenv("QVO_STATE_DIR", (root / "b/state").c_str(), 1);
    EXPECT_EQ(root / "a/dev", qvo::platform::device_dir());
    EXPECT_EQ(root / "b/state", qvo::platform::state_dir());
    EXPECT_EQ(0700u, mode_of(root / "a/dev"));
    EXPECT_EQ(0700u, mode_of(root / "b/state"));
}

TEST(places, an_existing_open_folder_is_narrowed_to_owner_only) {
    qvo::test::temp_dir root;
    const auto dir = root / "open";
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0777));
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0777));
    EXPECT_FALSE(qvo::platform::ensure_private_dir(dir));
    EXPECT_EQ(0700u, mode_of(dir));
}

TEST(places, a_file_in_the_way_is_an_error) {
    qvo::test::temp_dir root;
    qvo::test::write_file(root / "file", "x");
    EXPECT_EQ(std::errc::not_a_directory, qvo::platform::ensure_private_dir(root / "file"));
    setenv("QVO_STATE_DIR", (root / "file").c_str(), 1);
    EXPECT_THROW(qvo::platform::state_dir(), std::system_error);
}

}  // namespace

#include "platform/places/places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

TEST(places, an_existing_readable_folder_of_ours_is_narrowed_to_owner_only) {
    qvo::test::temp_dir root;
    const auto dir = root / "open";
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0775));
    EXPECT_FALSE(qvo::platform::ensure_private_dir(dir));
    EXPECT_EQ(0700u, mode_of(dir));
}

TEST(places, a_world_writable_folder_is_refused_and_left_as_it_is) {
    qvo::test::temp_dir root;
    for (const unsigned mode : {0777u, 01777u, 0703u}) {
        SCOPED_TRACE(mode);
        const auto dir = root / ("shared" + std::to_string(mode));
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        ASSERT_EQ(0, ::chmod(dir.c_str(), mode));
        EXPECT_EQ(std::errc::operation_not_permitted, qvo::platform::ensure_private_dir(dir));
        struct stat st {};
        ASSERT_EQ(0, ::stat(dir.c_str(), &st));
        EXPECT_EQ(mode, st.st_mode & 07777);
        setenv("QVO_DEV_DIR", dir.c_str(), 1);
        EXPECT_THROW(qvo::platform::device_dir(), std::system_error);
    }
}

// Root's folders used by another user: the mode decides, since that user
// cannot narrow them. Checked in a child that drops to an unprivileged user.
TEST(places, a_folder_of_roots_that_others_may_write_is_refused_for_other_users) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by root";
    qvo::test::temp_dir root;
    const struct {
        unsigned mode;
        bool accepted;
    } cases[] = {{0755, true}, {0711, true}, {0775, false}, {0757, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto dir = root / ("root" + std::to_string(c.mode));
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        ASSERT_EQ(0, ::chmod(dir.c_str(), c.mode));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Reached as root, checked as nobody: "." needs no search right
            // on the temporary folders above it.
            if (chdir(dir.c_str()) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(3);
            const std::error_code ec = qvo::platform::ensure_private_dir(".");
            _exit(!ec ? 0 : ec == std::errc::operation_not_permitted ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(c.accepted ? 0 : 1, WEXITSTATUS(status));
        EXPECT_EQ(c.mode, mode_of(dir));
    }
}

TEST(places, a_file_in_the_way_is_an_error) {
    qvo::test::temp_dir root;
    qvo::test::write_file(root / "file", "x");
    EXPECT_EQ(std::errc::not_a_directory, qvo::platform::ensure_private_dir(root / "file"));
    setenv("QVO_STATE_DIR", (root / "file").c_str(), 1);
    EXPECT_THROW(qvo::platform::state_dir(), std::system_error);
}

}  // namespace

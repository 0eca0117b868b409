// User copies: the current process of a request, and a peer that is gone.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel/user_copy.h"

namespace {

using namespace qvo::kernel;

TEST(user_copy, copies_within_the_current_process_and_refuse_bad_ranges) {
    char source[8] = "kernel";
    char target[8] = {};
    EXPECT_EQ(user_copy_from(target, reinterpret_cast<std::uintptr_t>(source), sizeof source), 0);
    EXPECT_STREQ(target, "kernel");
    EXPECT_EQ(user_copy_to(reinterpret_cast<std::uintptr_t>(target), "user", 5), 0);
    EXPECT_STREQ(target, "user");
    EXPECT_EQ(user_copy_from(target, 0x1000, 8), -14);
    EXPECT_EQ(user_copy_from(target, ~std::uint64_t{0} - 2, 8), -14);  // wraps around
    EXPECT_EQ(user_copy_to(0, source, 0), 0);
}

TEST(user_copy, a_peer_that_has_exited_is_never_written) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_GE(pidfd, 0);
    char data[4] = "abc";
    // The pid itself, now unused, and a live pid standing in for one the system has recycled
    // (the host's own, whose memory every copy could reach): the exited pin refuses both.
    const pid_t pids[] = {child, getpid()};
    for (const pid_t pid : pids) {
        SCOPED_TRACE(pid == child ? "exited pid" : "recycled pid");
        user_process_scope scope(pid, pidfd);
        EXPECT_EQ(user_copy_to(reinterpret_cast<std::uintptr_t>(data), data, sizeof data), -14);
        EXPECT_EQ(user_copy_from(data, reinterpret_cast<std::uintptr_t>(data), sizeof data), -14);
        EXPECT_STREQ(data, "abc");
    }
    // Outside the scope the host itself is the current process again.
    EXPECT_EQ(user_copy_from(data, reinterpret_cast<std::uintptr_t>(data), sizeof data), 0);
    close(pidfd);
}

}  // namespace

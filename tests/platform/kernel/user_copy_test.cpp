// User copies: the current process of a request, and a peer that is gone.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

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

// A gathered answer lands as one run: data pieces, zero pieces longer than
// any internal block, more pieces than one system call takes, and a
// destination that ends early is a failed copy.
TEST(user_copy, gathered_pieces_land_in_order_and_a_short_destination_fails) {
    std::vector<std::uint8_t> a(3, 0xA1), b(70000, 0xB2), c(1, 0xC3);
    std::vector<user_piece> pieces{{a.data(), a.size()},
                                   {nullptr, 200000},
                                   {b.data(), b.size()},
                                   {nullptr, 0},
                                   {c.data(), c.size()}};
    for (int i = 0; i < 1500; ++i) pieces.push_back({c.data(), 1});
    std::size_t total = 0;
    for (const auto& p : pieces) total += p.length;
    std::vector<std::uint8_t> out(total, 0x55);
    ASSERT_EQ(user_copy_to_gather(reinterpret_cast<std::uintptr_t>(out.data()), pieces.data(),
                                  pieces.size()),
              0);
    std::vector<std::uint8_t> want;
    want.insert(want.end(), a.begin(), a.end());
    want.insert(want.end(), 200000, 0);
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), 1501, 0xC3);
    EXPECT_EQ(out, want);

    // The destination's last page is not mapped: the copy fails.
    const long page = sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(munmap(static_cast<char*>(map) + page, page), 0);
    const user_piece two[] = {{b.data(), static_cast<std::size_t>(page) - 8}, {nullptr, 16}};
    EXPECT_EQ(user_copy_to_gather(reinterpret_cast<std::uintptr_t>(map), two, 2), -14);
    munmap(map, page);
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

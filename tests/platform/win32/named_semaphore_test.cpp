#include "platform/win32/named_semaphore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using namespace std::chrono_literals;

// A name of this test process's own, removed at scope end.
struct unique_name {
    std::string name = "/qvo-test-sema-" + std::to_string(getpid());
    ~unique_name() { sem_unlink(name.c_str()); }
};

TEST(named_semaphore, is_created_owner_only_and_reopened_by_its_owner) {
    unique_name n;
    sem_t* first = nullptr;
    ASSERT_EQ(0, qvo::platform::open_private_semaphore(n.name.c_str(), 1, &first));
    struct stat st {};
    ASSERT_EQ(0, stat(("/dev/shm/sem." + n.name.substr(1)).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    sem_t* second = nullptr;
    ASSERT_EQ(0, qvo::platform::open_private_semaphore(n.name.c_str(), 1, &second));
    EXPECT_EQ(0, qvo::platform::wait_semaphore(first, 1000ms));
    EXPECT_EQ(-ETIMEDOUT, qvo::platform::wait_semaphore(second, 20ms)) << "the count is shared";
    sem_post(second);
    EXPECT_EQ(0, qvo::platform::wait_semaphore(second, 1000ms));
    sem_close(first);
    sem_close(second);
}

TEST(named_semaphore, one_planted_by_another_user_or_open_to_others_is_refused) {
    unique_name n;
    // Planted at count 0 by another user, open to everyone, as an attacker
    // would to hold every waiter for ever.
    if (geteuid() == 0) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            umask(0);
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(2);
            _exit(sem_open(n.name.c_str(), O_CREAT, 0666, 0) == SEM_FAILED ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        sem_t* sem = nullptr;
        EXPECT_EQ(-EACCES, qvo::platform::open_private_semaphore(n.name.c_str(), 1, &sem));
        EXPECT_EQ(SEM_FAILED, sem);
        sem_unlink(n.name.c_str());
    }
    // Our own, but opened to others (by hand or an older version).
    const mode_t old = umask(0);
    sem_t* open_one = sem_open(n.name.c_str(), O_CREAT, 0666, 1);
    umask(old);
    ASSERT_NE(SEM_FAILED, open_one);
    sem_close(open_one);
    sem_t* sem = nullptr;
    EXPECT_EQ(-EACCES, qvo::platform::open_private_semaphore(n.name.c_str(), 1, &sem));
}

}  // namespace

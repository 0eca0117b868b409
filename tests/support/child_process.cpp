#include "support/child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace qvo::test {

namespace {

std::map<std::string, int (*)()>& entries()
{
    static std::map<std::string, int (*)()> table;
    return table;
}

constexpr const char child_flag[] = "--child=";

}  // namespace

child_entry::child_entry(const char* name, int (*run)()) { entries()[name] = run; }

void die_with_parent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the signal was armed.
    if (::getppid() != parent)
        ::_exit(126);
}

pid_t start_program(const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        die_with_parent(parent);
        ::setenv("QVO_TEST_KEEP_PLACES", "1", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

bool end_program(pid_t pid, int signal)
{
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t start_child(const char* name)
{
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        die_with_parent(parent);
        const std::string flag = std::string(child_flag) + name;
        ::execl("/proc/self/exe", "test-child", flag.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int run_child_if_asked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], child_flag, sizeof child_flag - 1) != 0)
            continue;
        const auto found = entries().find(argv[i] + sizeof child_flag - 1);
        if (found == entries().end())
            return 127;
        const int rc = found->second();
        std::fflush(nullptr);
        return rc;
    }
    return -1;
}

}  // namespace qvo::test

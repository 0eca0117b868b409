#include "program_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qvo::test {

program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input, bool as_nobody) {
    temp_dir files("qvo-util-run");
    write_file(files / "in", input);
    std::vector<std::string> argv_text;
    if (as_nobody)
        argv_text = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                     program};
    else
        argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string in = (files / "in").string(), out = (files / "out").string(),
                      err = (files / "err").string();
    std::filesystem::permissions(files.path(), std::filesystem::perms::all);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(in.c_str(), "r", stdin) || !std::freopen(out.c_str(), "w", stdout) ||
            !std::freopen(err.c_str(), "w", stderr))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    program_result result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = read_file(files / "out");
    result.err = read_file(files / "err");
    return result;
}

}  // namespace qvo::test

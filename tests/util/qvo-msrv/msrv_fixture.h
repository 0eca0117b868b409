// Runs qvo-msrv as a child process with folders of its own: the state
// folder of the test process and a fresh runtime data folder. Helpers wait
// for observable events (a listener answering, a line in the log) with a
// deadline instead of sleeping.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qvo::test {

struct program_result {
    int exit_code = -1;
    std::string out;  // standard output and error together
};

class msrv_fixture {
public:
    msrv_fixture();
    ~msrv_fixture();

    // Runs the program to its end with `args` (the runtime folder is added).
    program_result run(const std::vector<std::string>& args, const std::string& input = "");
    // Starts the program in the background; its output goes to `log`.
    pid_t start(const std::vector<std::string>& args);
    // Sends `signal` and waits for the exit code.
    int stop(int signal);
    // Waits until a plain HTTP GET of 127.0.0.1:<port>/ answers; the status code.
    int wait_http(int port, bool https = false, const std::string& cacert = "", int seconds = 60);
    bool wait_log(const std::string& text, int seconds = 60);
    std::string sql(const std::string& db, const std::string& query);
    std::filesystem::path data() const { return runtime_ / "data"; }
    const std::filesystem::path& runtime() const { return runtime_; }
    std::string log_text() const;
    static int free_port();

private:
    temp_dir dir_{"msrv"};
    std::filesystem::path runtime_;
    std::filesystem::path log_;
    pid_t child_ = -1;
};

}  // namespace qvo::test

// An installation of qvo-agent in a temporary tree (program folder with its
// resources and documentation folder, common application-data folder) and
// runs of the real binary in it, with its output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qvo::test {

class agent_install {
public:
    agent_install();
    ~agent_install();

    std::filesystem::path root() const { return tree_.path(); }
    // The static data folder: bin/resources, with the installed resources.
    std::filesystem::path resources() const { return tree_ / "bin/resources"; }
    // The runtime data (and configuration) folder: ProgramData/qvo.
    std::filesystem::path runtime() const { return tree_ / "ProgramData/qvo"; }

    // Starts the agent with `args`; output goes to out_text().
    void start(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    // Waits for the run to end; its exit code (-1000 - signal when killed).
    int wait();
    // Starts, waits, returns the exit code.
    int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    void signal(int number);
    // Waits until the output holds `text`; false when the run ended first
    // or a minute passed.
    bool wait_for_output(const std::string& text);
    std::string out_text() const;
    std::string err_text() const;

private:
    temp_dir tree_{"agent-install"};
    pid_t pid_ = -1;
    int status_ = 0;  // of a run reaped while waiting for output
    bool reaped_ = false;
    int runs_ = 0;
};

}  // namespace qvo::test

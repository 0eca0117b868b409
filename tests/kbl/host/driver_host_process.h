// The driver host as a child process of a test: started in the test's own
// device and state folders, stopped with a clean unload.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvo::test {

class driver_host_process {
public:
    driver_host_process() = default;
    driver_host_process(const driver_host_process&) = delete;
    driver_host_process& operator=(const driver_host_process&) = delete;
    ~driver_host_process() { stop(); }

    // `cards` default cards, or one card per description file; true once
    // the last card's control device is published.
    bool start(int cards, const std::vector<std::string>& card_files = {});
    // `cards` default cards, each formatted with its defaults when blank and
    // attached; true once the last card's disk is served.
    bool start_attached(int cards);
    // SIGTERM and wait; true when the host unloaded cleanly (or was not running).
    bool stop();
    // SIGKILL and wait: the cards lose power as in a power cut.
    void power_cut();
    bool running() const { return pid_ > 0; }

private:
    bool launch(std::vector<std::string> args);
    pid_t pid_ = -1;
};

}  // namespace qvo::test

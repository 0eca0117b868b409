#include "driver_host_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/places/places.h"
#include "support/child_process.h"

namespace qvo::test {

bool driver_host_process::start(int cards, const std::vector<std::string>& card_files) {
    const std::filesystem::path dev = qvo::platform::device_dir();
    std::filesystem::create_directories(dev);
    std::filesystem::create_directories(qvo::platform::state_dir());
    std::vector<std::string> args{QVO_DRIVER_HOST, "--quiet"};
    if (card_files.empty()) {
        args.insert(args.end(), {"--cards", std::to_string(cards)});
    } else {
        for (const auto& file : card_files) args.insert(args.end(), {"--card", file});
        cards = static_cast<int>(card_files.size());
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        die_with_parent(parent);
        setenv("QVO_TEST_KEEP_PLACES", "1", 1);
        ::execv(QVO_DRIVER_HOST, argv.data());
        ::_exit(127);
    }
    // The cards start together: every card's control device, not just the
    // last one's, says the host is up.
    auto all_up = [&] {
        for (int n = 0; n < cards; ++n)
            if (!std::filesystem::exists(dev / ("zdv" + std::to_string(n)))) return false;
        return true;
    };
    for (int i = 0; i < 200 && !all_up(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return all_up();
}

bool driver_host_process::stop() {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A clean unload: a fault found on the way down (the sanitizers) ends
    // the host with another status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qvo::test

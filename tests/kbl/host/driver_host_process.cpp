#include "driver_host_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/places/places.h"
#include "support/child_process.h"

namespace qvo::test {
namespace {

// Waits up to `tenths` tenths of a second for `up`.
bool wait_until(const std::function<bool()>& up, int tenths) {
    for (int i = 0; i < tenths * 2 && !up(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return up();
}

// True once every card's socket named `zdv<n><suffix>` is in the device folder.
bool every_card_has(int cards, const char* suffix) {
    for (int n = 0; n < cards; ++n)
        if (!std::filesystem::exists(qvo::platform::device_dir() /
                                     ("zdv" + std::to_string(n) + suffix)))
            return false;
    return true;
}

}  // namespace

bool driver_host_process::launch(std::vector<std::string> args) {
    std::filesystem::create_directories(qvo::platform::device_dir());
    std::filesystem::create_directories(qvo::platform::state_dir());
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
    return true;
}

bool driver_host_process::start(int cards, const std::vector<std::string>& card_files) {
    std::vector<std::string> args{QVO_DRIVER_HOST, "--quiet"};
    if (card_files.empty()) {
        args.insert(args.end(), {"--cards", std::to_string(cards)});
    } else {
        for (const auto& file : card_files) args.insert(args.end(), {"--card", file});
        cards = static_cast<int>(card_files.size());
    }
    if (!launch(std::move(args))) return false;
    // The cards start together: every card's control device, not just the
    // last one's, says the host is up.
    return wait_until([cards] { return every_card_has(cards, ""); }, 100);
}

bool driver_host_process::start_attached(int cards) {
    if (!launch({QVO_DRIVER_HOST, "--quiet", "--format-blank", "--cards", std::to_string(cards)}))
        return false;
    // A first start formats each blank card before it attaches it: allow
    // for a loaded machine.
    return wait_until([cards] { return every_card_has(cards, ".nbd"); }, 1200);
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

void driver_host_process::power_cut() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A killed host leaves its sockets behind; the next start waits for new ones.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(qvo::platform::device_dir(), ignored))
        if (entry.path().filename().string().rfind("zdv", 0) == 0) std::filesystem::remove(entry.path(), ignored);
}

}  // namespace qvo::test

// The driver host program nimbrel_kbl4 as a user runs it: help, a start with
// no card, and a clean unload on SIGTERM and SIGINT, with its log in the
// state folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/places/places.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t start_host(std::vector<std::string> args = {"--cards", "0"}) {
    args.insert(args.begin(), {QVO_DRIVER_HOST, "--quiet"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        qvo::test::die_with_parent(parent);
        execv(QVO_DRIVER_HOST, argv.data());
        _exit(127);
    }
    return pid;
}

// Stops the host with SIGTERM; true when it unloaded cleanly.
bool stop_host(pid_t pid) {
    if (kill(pid, SIGTERM) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits for the log to show that the host runs; false after thirty seconds.
bool wait_running(const std::filesystem::path& log) {
    for (int i = 0; i < 3000; ++i) {
        if (read_file(log).find("host running with") != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(host_program, help_names_every_option) {
    FILE* pipe = popen(QVO_DRIVER_HOST " --help", "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    for (const char* option : {"--card FILE", "--cards N", "--log FILE", "--quiet", "--help", "SIGTERM"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST(host_program, bad_option_is_refused) {
    FILE* pipe = popen(QVO_DRIVER_HOST " --frobnicate 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256] = "";
    std::fgets(buffer, sizeof buffer, pipe);
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 2);
    EXPECT_NE(std::string(buffer).find("unknown option --frobnicate"), std::string::npos);
}

TEST(host_program, loads_and_unloads_cleanly_on_each_stop_signal) {
    const auto log = qvo::platform::state_dir() / "nimbrel_kbl4.log";
    for (const int stop : {SIGTERM, SIGINT}) {
        std::filesystem::remove(log);
        const pid_t pid = start_host();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_running(log)) << read_file(log);
        ASSERT_EQ(kill(pid, stop), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the host died of a signal";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string text = read_file(log);
        for (const char* line : {"KBL configuration hash: ", "host driver loaded", "Tarvex driver unloading...",
                                 "Tarvex driver unloaded...", "host driver unloaded"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
        EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

// Default cards each get their own board serial, so their own media folder
// (owner-only, like the folder of folders); a description naming a serial
// that another card already has is refused, and the host serves the others.
TEST(host_program, every_card_has_its_own_media_folder_and_a_second_card_on_one_is_refused) {
    const auto state = qvo::platform::state_dir();
    const auto log = state / "nimbrel_kbl4.log";
    std::filesystem::remove(log);
    const auto file = state / "card.json";
    std::ofstream(file) << R"({"board_serial": "SAME0001"})";
    const pid_t pid = start_host({"--card", file.string(), "--card", file.string(), "--cards", "2"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_running(log)) << read_file(log);
    EXPECT_TRUE(stop_host(pid));
    const std::string text = read_file(log);
    EXPECT_NE(text.find("host card 0000:06:00.0 not started: media folder " + (state / "cards" / "SAME0001").string() +
                        " is in use by another card"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("running with 3 card(s)"), std::string::npos) << text;
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(state / "cards"))
        folders.push_back(entry.path().filename().string());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"1416G0101", "1416G0102", "SAME0001"}));
    EXPECT_EQ(std::filesystem::status(state / "cards").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

}  // namespace

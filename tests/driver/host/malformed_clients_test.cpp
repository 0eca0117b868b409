// The driver host under hostile clients: several processes at once send
// malformed records, unknown requests, bad pointers, cut-off records and
// forged log text to a card's control device. The host must keep answering,
// keep its log honest and short, and unload cleanly afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/control_wire/control_wire.h"
#include "platform/win32/device_io.h"
#include "platform/places/places.h"

namespace {

using namespace std::chrono_literals;
namespace wire = qvo::platform::control_wire;

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A control code as the device library builds it.
std::uint32_t control_code(std::uint32_t dir, std::uint32_t nr) {
    return 0x68u << 16 | dir << 14 | (0x800u + nr) << 2 | 3u;
}

int connect_device() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (qvo::platform::device_dir() / "zdv0").c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    wire::hello hello{};
    if (!wire::read_full(fd, &hello, sizeof hello) || hello.status != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One client process's abuse; its exit code is 0 when every reply it got
// was a well-formed reply.
int abuse(unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < 40; ++round) {
        const int fd = connect_device();
        if (fd < 0) return 1;
        switch (round % 4) {
            case 0: {  // not a request record at all
                char junk[64];
                for (char& c : junk) c = static_cast<char>(random());
                (void)!send(fd, junk, sizeof junk, MSG_NOSIGNAL);
                break;
            }
            case 1: {  // a record cut off halfway
                const wire::request_header h{
                    wire::request_magic, control_code(3, 21), 0, 0, 40, 40};
                (void)!send(fd, &h, sizeof h / 2, MSG_NOSIGNAL);
                break;
            }
            default: {  // unknown requests and known ones with wild pointers and lengths
                for (int i = 0; i < 25; ++i) {
                    const bool known = random() % 2;
                    const std::uint32_t code = known ? control_code(3, random() % 200)
                                                     : control_code(3, 230 + random() % 20);
                    const std::uint64_t wild =
                        (static_cast<std::uint64_t>(random()) << 20) | (random() % 4096);
                    const wire::request_header h{wire::request_magic,
                                                 code,
                                                 wild,
                                                 wild + 4096,
                                                 static_cast<std::uint32_t>(random() % 8192),
                                                 static_cast<std::uint32_t>(random() % (1u << 20))};
                    wire::reply reply{};
                    if (!wire::write_full(fd, &h, sizeof h) ||
                        !wire::read_full(fd, &reply, sizeof reply) ||
                        reply.magic != wire::reply_magic)
                        return 2;
                }
            }
        }
        close(fd);
    }
    // Text meant to forge a log line and clear the operator's terminal.
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    char checker[256] = {1};
    std::snprintf(checker + 8, sizeof checker - 8,
                  "checker %u\n2000-01-01T00:00:00Z error forged\x1b[2J", seed);
    DWORD returned = 0;
    // The checker's message request keeps its own type, 0x77.
    const std::uint32_t checker_code = 0x77u << 16 | 3u << 14 | 0x802u << 2 | 3u;
    (void)DeviceIoControl(h, checker_code, checker, sizeof checker, checker, sizeof checker,
                          &returned, nullptr);
    CloseHandle(h);
    return 0;
}

TEST(malformed_clients, the_host_keeps_answering_and_unloads_cleanly) {
    const auto log = qvo::platform::state_dir() / "nimbrel_kbl4.log";
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        execl(QVO_DRIVER_HOST, QVO_DRIVER_HOST, "--quiet", "--cards", "1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (read_file(log).find("host running with") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << read_file(log);
        std::this_thread::sleep_for(20ms);
    }

    std::vector<pid_t> clients;
    for (unsigned i = 0; i < 6; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(abuse(i + 1));
        clients.push_back(pid);
    }
    for (const pid_t pid : clients) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client exit " << status;
    }

    // Still answering: the card state request reads as it did.
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint8_t state[40] = {};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, control_code(3, 21), state, sizeof state, state, sizeof state,
                                &returned, nullptr));
    CloseHandle(h);

    ASSERT_EQ(kill(host, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    ASSERT_TRUE(WIFEXITED(status)) << "the host died of a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string text = read_file(log);
    EXPECT_NE(text.find("host driver unloaded"), std::string::npos);
    // Each line is the host's own: the forged one stays inside its message.
    std::istringstream lines(text);
    std::size_t unhandled = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("2000-01-01T00:00:00Z", 0), 0u) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        if (line.find("Unhandled ioctl") != std::string::npos) ++unhandled;
    }
    // About 1,500 unknown requests were sent; the log keeps a few of them.
    EXPECT_LT(unhandled, 100u);
}

}  // namespace

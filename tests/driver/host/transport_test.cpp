// The control-device transport end to end: a test device of the kernel
// stand-in behind "\\DosDevices\\zdv0", and a real second process
// (device_io_client) that reaches it through CreateFileA / DeviceIoControl.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_io.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"
#include "platform/control_wire/control_wire.h"
#include "platform/places/places.h"

namespace {

using namespace qvo::kernel;

constexpr std::uint32_t code_echo = 1;
constexpr std::uint32_t code_fail = 2;
constexpr std::uint32_t code_lengths = 3;
constexpr std::uint32_t code_parallel = 4;

std::atomic<int> active{0};
std::atomic<int> most_active{0};
std::atomic<int> parallel_goal{0};

void complete_errno(request* req, int error) { request_complete(req, kqvo_errno_to_ntstatus(error, nullptr, true), 0); }

// The test device: answers, copies from and to the caller, fails on demand.
void test_device_control(queue*, request* req, std::size_t out_len, std::size_t in_len, std::uint32_t code) {
    const user_buffers b = request_user_buffers(req);
    void* in = reinterpret_cast<void*>(static_cast<std::uintptr_t>(b.input));
    void* out = reinterpret_cast<void*>(static_cast<std::uintptr_t>(b.output));
    switch (code) {
        case code_echo: {
            std::vector<unsigned char> data(in_len);
            if (kqvo_copy_from_user(data.data(), in, static_cast<std::uint32_t>(in_len)) != 0)
                return complete_errno(req, -14);
            for (auto& c : data) ++c;
            const std::size_t n = std::min(in_len, out_len);
            if (kqvo_copy_to_user(out, data.data(), static_cast<std::uint32_t>(n)) != 0)
                return complete_errno(req, -14);
            return request_complete(req, STATUS_SUCCESS, n);
        }
        case code_fail: {
            std::int32_t error = 0;
            if (in_len < sizeof error || kqvo_copy_from_user(&error, in, sizeof error) != 0)
                return complete_errno(req, -22);
            return complete_errno(req, error);
        }
        case code_lengths: {
            // A record shorter than its 16-byte head is refused.
            if (out_len < 16) return complete_errno(req, -22);
            std::vector<unsigned char> answer(out_len, 0xAB);
            const std::uint64_t seen[2] = {in_len, out_len};
            std::memcpy(answer.data(), seen, sizeof seen);
            if (kqvo_copy_to_user(out, answer.data(), static_cast<std::uint32_t>(out_len)) != 0)
                return complete_errno(req, -14);
            return request_complete(req, STATUS_SUCCESS, out_len);
        }
        case code_parallel: {
            const int now = ++active;
            int seen = most_active.load();
            while (now > seen && !most_active.compare_exchange_weak(seen, now)) {
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (most_active.load() < parallel_goal.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::uint32_t answer = static_cast<std::uint32_t>(most_active.load());
            --active;
            if (out_len < sizeof answer || kqvo_copy_to_user(out, &answer, sizeof answer) != 0)
                return complete_errno(req, -14);
            return request_complete(req, STATUS_SUCCESS, sizeof answer);
        }
        default:
            return complete_errno(req, -25);
    }
}

NTSTATUS test_device_add(driver*, device_init* init) {
    device* dev = nullptr;
    NTSTATUS status = device_create(init, 0, nullptr, &dev);
    if (!nt_success(status)) return status;
    queue* q = nullptr;
    queue_config config;
    config.io_device_control = test_device_control;
    if (!nt_success(status = queue_create(dev, config, &q))) return status;
    return symbolic_link_create(dev, "\\DosDevices\\zdv0");
}

NTSTATUS test_entry(void* object, const std::string& path) {
    driver_config config;
    config.device_add = test_device_add;
    driver* drv = nullptr;
    return driver_create(object, path, config, &drv);
}

// A PCI function with nothing behind it: the test device needs none.
class blank_function : public sim_pci_function {
public:
    std::string location() const override { return "0000:07:00.0"; }
    std::uint32_t config_read(std::uint32_t, void* buffer, std::uint32_t length) override {
        std::memset(buffer, 0xFF, length);
        return length;
    }
    std::uint32_t config_write(std::uint32_t, const void*, std::uint32_t length) override { return length; }
    std::uint64_t bar_length(unsigned) const override { return 0; }
    std::uint32_t read32(unsigned, std::uint64_t) override { return ~0u; }
    void write32(unsigned, std::uint64_t, std::uint32_t) override {}
    std::uint64_t read64(unsigned, std::uint64_t) override { return ~0ull; }
    void write64(unsigned, std::uint64_t, std::uint64_t) override {}
    unsigned interrupt_vectors() const override { return 0; }
    void connect_interrupts(sim_interrupt_sink) override {}
    void disconnect_interrupts() override {}
};

class transport : public ::testing::Test {
protected:
    void SetUp() override {
        active = 0;
        most_active = 0;
        parallel_goal = 0;
        ASSERT_EQ(host_.load(test_entry, driver_service_path), STATUS_SUCCESS);
        ASSERT_EQ(host_.add_card(std::make_shared<blank_function>()), STATUS_SUCCESS);
    }

    // Runs the client with `args`; its one line of output.
    static std::string client(const std::string& args) {
        const std::string command = std::string(QVO_DEVICE_IO_CLIENT) + " " + args;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return "popen failed";
        char line[512] = "";
        if (!std::fgets(line, sizeof line, pipe)) line[0] = '\0';
        pclose(pipe);
        std::string text = line;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    driver_host host_;
};

TEST_F(transport, second_process_gets_the_driver_answer_and_its_data) {
    EXPECT_EQ(client("echo zdv0 HAL 3"), "ok 3 IBM");
    // The device writes no more than the caller's output length.
    EXPECT_EQ(client("echo zdv0 HAL 2"), "ok 2 IB");
    // Device names are case-blind, as the platform's are.
    EXPECT_EQ(client("open ZDV0"), "ok 0");
}

TEST_F(transport, real_lengths_are_carried_and_the_buffer_end_is_kept) {
    EXPECT_EQ(client("lengths zdv0 5000 4321"), "ok 4321 in=5000 out=4321 filled=1 guard=1");
    EXPECT_EQ(client("lengths zdv0 0 16"), "ok 16 in=0 out=16 filled=1 guard=1");
}

TEST_F(transport, failures_reach_the_caller_as_win32_errors) {
    struct row {
        const char* args;
        const char* expected;
    } rows[] = {
        {"badptr zdv0", "error 998"},          // bad user pointer: -14, access violation
        {"lengths zdv0 4 8", "error 87"},      // short record: -22
        {"unknown zdv0", "error 1"},           // unknown request: -25
        {"fail zdv0 -16", "error 170"},        // busy
        {"fail zdv0 -30", "error 19"},         // write protected
        {"fail zdv0 -7", "error 16391"},       // no standard status: 0x4000 + 7
        {"fail zdv0 -1024", "error 17408"},    // driver code 1024
        {"open zdv9", "error 2"},              // no such device
        {"badhandle", "error 6"},
    };
    for (const auto& r : rows) EXPECT_EQ(client(r.args), r.expected) << r.args;
    // The host is still serving after every failure.
    EXPECT_EQ(client("echo zdv0 A 1"), "ok 1 B");
}

TEST_F(transport, requests_on_separate_handles_run_in_parallel) {
    parallel_goal = 4;
    EXPECT_EQ(client("parallel zdv0 4"), "ok 4");
}

TEST_F(transport, a_peer_that_is_neither_root_nor_the_host_user_is_refused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Let the other user reach the socket, so the refusal is the host's own.
    const auto folder = qvo::platform::device_dir();
    ASSERT_EQ(chmod(folder.parent_path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(chmod((folder / "zdv0").c_str(), 0666), 0);
    EXPECT_EQ(client("refused zdv0"), "error 5");
    chmod(folder.c_str(), 0700);
    chmod(folder.parent_path().c_str(), 0700);
}

TEST_F(transport, a_malformed_record_ends_only_its_own_connection) {
    const auto path = (qvo::platform::device_dir() / "zdv0").string();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    qvo::platform::control_wire::hello hello{};
    ASSERT_EQ(recv(fd, &hello, sizeof hello, MSG_WAITALL), static_cast<ssize_t>(sizeof hello));
    EXPECT_EQ(hello.status, 0);
    const char garbage[40] = "not a request record at all";
    ASSERT_EQ(send(fd, garbage, sizeof garbage, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof garbage));
    char byte;
    EXPECT_LE(recv(fd, &byte, 1, 0), 0);  // closed (or reset) by the host
    close(fd);
    EXPECT_EQ(client("echo zdv0 A 1"), "ok 1 B");
}

TEST_F(transport, removing_the_device_removes_its_socket) {
    const auto socket_file = qvo::platform::device_dir() / "zdv0";
    EXPECT_TRUE(std::filesystem::exists(socket_file));
    host_.unload();
    EXPECT_FALSE(std::filesystem::exists(socket_file));
    EXPECT_EQ(client("open zdv0"), "error 2");
}

}  // namespace

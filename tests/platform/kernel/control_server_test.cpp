// The control server under clients that misbehave: one that stops reading its
// replies, more clients than the connection limit, a peer check that runs out
// of descriptors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fake_function.h"
#include "platform/kernel/control_server.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"
#include "platform/control_wire/control_wire.h"
#include "platform/win32/device_io.h"
#include "platform/win32/last_error.h"
#include "platform/places/places.h"

namespace {

using namespace qvo::kernel;
using namespace std::chrono_literals;
namespace wire = qvo::platform::control_wire;

NTSTATUS device_add(driver*, device_init* init) {
    pnp_power_callbacks cb;
    cb.d0_entry_post_interrupts = [](device* dev, power_state) {
        return symbolic_link_create(dev, "\\DosDevices\\zdv7");
    };
    device_init_set_pnp_power_callbacks(init, cb);
    device* dev = nullptr;
    NTSTATUS status = device_create(init, 0, nullptr, &dev);
    if (!nt_success(status)) return status;
    queue_config qc;
    qc.io_device_control = [](queue*, request* req, std::size_t, std::size_t, std::uint32_t code) {
        request_complete(req, STATUS_SUCCESS, code);
    };
    queue* q = nullptr;
    return queue_create(dev, qc, &q);
}

NTSTATUS entry(void* object, const std::string& path) {
    driver_config config;
    config.device_add = device_add;
    driver* drv = nullptr;
    return driver_create(object, path, config, &drv);
}

// A raw client of the control socket; -1 when it cannot connect.
int connect_raw() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (qvo::platform::device_dir() / "zdv7").string();
    std::strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The hello's status, or 1 when none came.
std::int32_t read_hello(int fd) {
    wire::hello hello{};
    if (!wire::read_full(fd, &hello, sizeof hello) || hello.magic != wire::hello_magic) return 1;
    return hello.status;
}

// Whether a thread of this process is blocked sending on a socket (sendto or
// sendmsg), as /proc shows each thread's current system call.
bool some_thread_blocked_in_send() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/syscall");
        long number = -1;
        if (in >> number && (number == 44 || number == 46)) found = true;
    }
    closedir(dir);
    return found;
}

class control_server_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host_.load(entry, driver_service_path), STATUS_SUCCESS);
        ASSERT_EQ(host_.add_card(std::make_shared<fake_function>()), STATUS_SUCCESS);
    }
    void TearDown() override {
        control_server_set_connection_limit(0);
        control_server_set_pidfd_open_for_test(nullptr);
    }
    driver_host host_;
};

TEST_F(control_server_test, unload_completes_while_a_client_stops_reading_its_replies) {
    const int fd = connect_raw();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(read_hello(fd), STATUS_SUCCESS);
    // Pipeline requests without reading a reply until the server's replies
    // fill both socket buffers and its connection thread blocks in send.
    const wire::request_header header{wire::request_magic, 0x222000, 0, 0, 0, 0};
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!some_thread_blocked_in_send()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server never blocked";
        if (send(fd, &header, sizeof header, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            std::this_thread::sleep_for(1ms);
        }
    }
    auto unload = std::async(std::launch::async, [this] { host_.unload(); });
    const bool done = unload.wait_for(60s) == std::future_status::ready;
    close(fd);  // frees a hung server so the test can end either way
    unload.wait();
    EXPECT_TRUE(done) << "unload hung on a client that stopped reading";
}

TEST_F(control_server_test, connections_past_the_limit_are_refused_and_later_ones_served) {
    control_server_set_connection_limit(3);
    std::vector<int> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(connect_raw());
        ASSERT_EQ(read_hello(open.back()), STATUS_SUCCESS);
    }
    const int refused = connect_raw();
    EXPECT_EQ(read_hello(refused), STATUS_INSUFFICIENT_RESOURCES);
    char byte;
    EXPECT_EQ(read(refused, &byte, 1), 0) << "the refused connection is closed";
    close(refused);
    // Through the Win32 call the refusal is a shortage of resources.
    EXPECT_EQ(CreateFileA("\\\\.\\zdv7", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
    // A closed connection frees its place once its thread has ended.
    close(open.back());
    open.pop_back();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::int32_t status = 1;
    while (status != STATUS_SUCCESS && std::chrono::steady_clock::now() < deadline) {
        const int fd = connect_raw();
        status = read_hello(fd);
        close(fd);
        if (status != STATUS_SUCCESS) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(status, STATUS_SUCCESS);
    for (int fd : open) close(fd);
}

TEST_F(control_server_test, a_peer_check_short_of_descriptors_is_not_access_denied) {
    control_server_set_pidfd_open_for_test([](pid_t) {
        errno = EMFILE;
        return -1;
    });
    int fd = connect_raw();
    EXPECT_EQ(read_hello(fd), STATUS_INSUFFICIENT_RESOURCES);
    close(fd);
    control_server_set_pidfd_open_for_test([](pid_t) {
        errno = ESRCH;
        return -1;
    });
    fd = connect_raw();
    EXPECT_EQ(read_hello(fd), STATUS_ACCESS_DENIED);
    close(fd);
}

}  // namespace

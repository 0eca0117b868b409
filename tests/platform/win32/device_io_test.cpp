// The client side of the control-device transport against scripted servers:
// names, refusals, broken peers and the status each reply becomes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/control_wire/control_wire.h"
#include "platform/win32/device_io.h"
#include "platform/win32/last_error.h"
#include "platform/win32/nt_status.h"
#include "platform/places/places.h"

namespace {

namespace wire = qvo::platform::control_wire;

// A one-connection server on <device folder>/NAME running `script`.
class scripted_server {
public:
    scripted_server(const std::string& name, std::function<void(int)> script) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path_ = (qvo::platform::device_dir() / name).string();
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 1), 0);
        thread_ = std::thread([this, script = std::move(script)] {
            const int peer = accept(fd_, nullptr, nullptr);
            if (peer < 0) return;
            script(peer);
            close(peer);
        });
    }
    ~scripted_server() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        unlink(path_.c_str());
    }

private:
    int fd_ = -1;
    std::string path_;
    std::thread thread_;
};

HANDLE open(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void send_hello(int fd, std::int32_t status) {
    const wire::hello hello{wire::hello_magic, status};
    ASSERT_EQ(send(fd, &hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));
}

TEST(device_io, names_that_are_not_devices_or_are_missing) {
    struct row {
        const char* name;
        DWORD error;
    } rows[] = {
        {"zdv0", ERROR_INVALID_NAME},
        {"/dev/zdv0", ERROR_INVALID_NAME},
        {"\\\\.\\", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\zdv0/../x", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\zdv9", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(open(r.name), INVALID_HANDLE_VALUE) << r.name;
        EXPECT_EQ(GetLastError(), r.error) << r.name;
    }
}

TEST(device_io, refusal_and_a_peer_that_is_not_a_control_device) {
    {
        scripted_server server("zdv1", [](int fd) { send_hello(fd, static_cast<std::int32_t>(0xC0000022)); });
        EXPECT_EQ(open("\\\\.\\zdv1"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    {
        scripted_server server("zdv2", [](int fd) { (void)!write(fd, "HTTP/1.1 200", 12); });
        EXPECT_EQ(open("\\\\.\\zdv2"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    }
}

TEST(device_io, replies_become_results_and_errors) {
    scripted_server server("zdv3", [](int fd) {
        send_hello(fd, 0);
        const std::int32_t statuses[] = {0, static_cast<std::int32_t>(0xC0014007), static_cast<std::int32_t>(0x80000011)};
        for (const std::int32_t status : statuses) {
            wire::request_header header{};
            if (recv(fd, &header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header)) return;
            // The reply echoes the caller's lengths as its byte count on success.
            const wire::reply reply{wire::reply_magic, status, header.input_length + header.output_length};
            send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
        }
        // Then the peer goes away in the middle of a request.
        wire::request_header header{};
        recv(fd, &header, sizeof header, MSG_WAITALL);
    });
    HANDLE h = open("\\\\.\\zdv3");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char in[3] = {}, out[4] = {};
    DWORD bytes = 99;
    EXPECT_TRUE(DeviceIoControl(h, 0x68E07F, in, sizeof in, out, sizeof out, &bytes, nullptr));
    EXPECT_EQ(bytes, 7u);
    EXPECT_FALSE(DeviceIoControl(h, 1, in, sizeof in, out, sizeof out, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), 0x4007u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Only synchronous calls with a byte count are served.
    int overlapped = 0;
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &bytes, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(device_io, statuses_map_to_the_platform_errors) {
    using qvo::win32::win32_error_from_ntstatus;
    EXPECT_EQ(win32_error_from_ntstatus(0), ERROR_SUCCESS);
    EXPECT_EQ(win32_error_from_ntstatus(0x103), ERROR_SUCCESS);
    EXPECT_EQ(win32_error_from_ntstatus(static_cast<std::int32_t>(0xC0014001)), 0x4001u);
    EXPECT_EQ(win32_error_from_ntstatus(static_cast<std::int32_t>(0xC0014000)), 317u);
    EXPECT_EQ(win32_error_from_ntstatus(static_cast<std::int32_t>(0xC0099999)), 317u);
    EXPECT_EQ(win32_error_from_ntstatus(static_cast<std::int32_t>(0xC000009D)), ERROR_NOT_READY);
}

}  // namespace

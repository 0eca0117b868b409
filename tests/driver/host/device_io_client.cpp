// The second process of the control-device transport tests: opens a control
// device through CreateFileA and sends requests with DeviceIoControl, then
// prints one line: "ok <bytes returned> [details]" or "error <Win32 error>".
//
//   device_io_client open NAME
//   device_io_client echo NAME TEXT OUT_SIZE        code 1: each byte + 1
//   device_io_client badptr NAME                    code 1 with a bad input
//   device_io_client fail NAME ERRNO                code 2: the device fails
//   device_io_client lengths NAME IN_SIZE OUT_SIZE  code 3: lengths seen
//   device_io_client parallel NAME N                code 4 on N handles at once
//   device_io_client unknown NAME                   an unknown code
//   device_io_client badhandle                      a handle never opened
//   device_io_client refused NAME                   opens as user "nobody"
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/device_io.h"
#include "platform/win32/last_error.h"

namespace {

int report_error() {
    std::printf("error %u\n", static_cast<unsigned>(GetLastError()));
    return 0;
}

HANDLE open_device(const std::string& name) {
    const std::string path = "\\\\.\\" + name;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "badhandle") {
        DWORD bytes = 0;
        char buffer[4] = {};
        if (!DeviceIoControl(reinterpret_cast<HANDLE>(0x1234), 1, buffer, 4, buffer, 4, &bytes, nullptr))
            return report_error();
        std::printf("ok %u\n", static_cast<unsigned>(bytes));
        return 0;
    }
    if (argc < 3) return 2;
    const std::string name = argv[2];
    if (command == "refused") {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            std::printf("skip\n");
            return 0;
        }
    }
    HANDLE device = open_device(name);
    if (device == INVALID_HANDLE_VALUE) return report_error();
    DWORD bytes = 0;
    int rc = 0;
    if (command == "open" || command == "refused") {
        std::printf("ok 0\n");
    } else if (command == "echo" && argc >= 5) {
        std::string text = argv[3];
        std::vector<unsigned char> out(std::strtoul(argv[4], nullptr, 10));
        if (!DeviceIoControl(device, 1, text.data(), static_cast<DWORD>(text.size()), out.data(),
                             static_cast<DWORD>(out.size()), &bytes, nullptr)) {
            rc = report_error();
        } else {
            std::printf("ok %u %.*s\n", static_cast<unsigned>(bytes), static_cast<int>(bytes),
                        reinterpret_cast<const char*>(out.data()));
        }
    } else if (command == "badptr") {
        char out[16];
        if (!DeviceIoControl(device, 1, reinterpret_cast<void*>(0x10), 16, out, sizeof out, &bytes, nullptr))
            rc = report_error();
        else
            std::printf("ok %u\n", static_cast<unsigned>(bytes));
    } else if (command == "fail" && argc >= 4) {
        std::int32_t error = static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10));
        if (!DeviceIoControl(device, 2, &error, sizeof error, nullptr, 0, &bytes, nullptr))
            rc = report_error();
        else
            std::printf("ok %u\n", static_cast<unsigned>(bytes));
    } else if (command == "lengths" && argc >= 5) {
        const DWORD in_size = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
        const DWORD out_size = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
        constexpr std::size_t guard = 64;
        std::vector<unsigned char> in(in_size + 1, 0x11);
        std::vector<unsigned char> out(out_size + guard, 0x5A);
        if (!DeviceIoControl(device, 3, in.data(), in_size, out.data(), out_size, &bytes, nullptr)) {
            rc = report_error();
        } else {
            std::uint64_t seen[2];
            std::memcpy(seen, out.data(), sizeof seen);
            bool filled = true, intact = true;
            for (std::size_t i = sizeof seen; i < out_size; ++i) filled &= out[i] == 0xAB;
            for (std::size_t i = out_size; i < out.size(); ++i) intact &= out[i] == 0x5A;
            std::printf("ok %u in=%llu out=%llu filled=%d guard=%d\n", static_cast<unsigned>(bytes),
                        static_cast<unsigned long long>(seen[0]), static_cast<unsigned long long>(seen[1]),
                        filled ? 1 : 0, intact ? 1 : 0);
        }
    } else if (command == "parallel" && argc >= 4) {
        const int n = std::atoi(argv[3]);
        std::vector<std::thread> threads;
        std::vector<std::uint32_t> seen(static_cast<std::size_t>(n), 0);
        std::vector<DWORD> errors(static_cast<std::size_t>(n), 0);
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                HANDLE own = open_device(name);
                DWORD got = 0;
                if (own == INVALID_HANDLE_VALUE ||
                    !DeviceIoControl(own, 4, nullptr, 0, &seen[static_cast<std::size_t>(i)], 4, &got, nullptr))
                    errors[static_cast<std::size_t>(i)] = GetLastError();
                if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
            });
        }
        for (auto& t : threads) t.join();
        std::uint32_t most = 0;
        DWORD first_error = 0;
        for (int i = 0; i < n; ++i) {
            most = std::max(most, seen[static_cast<std::size_t>(i)]);
            if (!first_error) first_error = errors[static_cast<std::size_t>(i)];
        }
        if (first_error)
            std::printf("error %u\n", static_cast<unsigned>(first_error));
        else
            std::printf("ok %u\n", static_cast<unsigned>(most));
    } else if (command == "unknown") {
        char buffer[8] = {};
        if (!DeviceIoControl(device, 0x68E07F, buffer, 8, buffer, 8, &bytes, nullptr))
            rc = report_error();
        else
            std::printf("ok %u\n", static_cast<unsigned>(bytes));
    } else {
        rc = 2;
    }
    CloseHandle(device);
    return rc;
}

// Firmware programming through the driver host, against a plain Unix-socket
// round trip measured in the same run (run by hand, not in CI):
//   register requests   reads of a card register per second through the
//                       library, the control socket and the driver, against
//                       40-byte round trips over a socket pair (goal:
//                       50,000 requests per second);
//   program and verify  a 256 KiB image written to the NOR flash with
//                       comparison, erase, programming and verification, as
//                       requests per second and seconds, against the same
//                       number of socket round trips.
//
//   build/release/bench/kbl/fwupdate_bench [register reads]
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "kbl/nmx_handle.h"
#include "kbl/nor_flash.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

void row(const char* figure, double ours, double baseline, const char* unit, const char* goal) {
    std::printf("%-28s %12.1f %12.1f %-12s %6.2fx  (goal %s)\n", figure, ours, baseline, unit,
                baseline > 0 ? ours / baseline : 0.0, goal);
}

// Round trips per second of a 40-byte message over a socket pair.
double socket_round_trips(unsigned count) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return 0;
    std::thread echo([fd = fds[1], count] {
        char buffer[40];
        for (unsigned i = 0; i < count; ++i) {
            if (::read(fd, buffer, sizeof buffer) <= 0) return;
            if (::write(fd, buffer, sizeof buffer) <= 0) return;
        }
    });
    char buffer[40] = {};
    const auto start = clock_type::now();
    for (unsigned i = 0; i < count; ++i) {
        if (::write(fds[0], buffer, sizeof buffer) <= 0 || ::read(fds[0], buffer, sizeof buffer) <= 0) break;
    }
    const double rate = count / seconds_since(start);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return rate;
}

pid_t start_host(const fs::path& dev) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(QVO_DRIVER_HOST, QVO_DRIVER_HOST, "--quiet", "--cards", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 400 && !fs::exists(dev / "zdv0"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned reads = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 200000;
    char pattern[] = "/tmp/fwupdate_bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path base = pattern;
    fs::create_directory(base / "state");
    fs::create_directory(base / "dev");
    ::setenv("QVO_STATE_DIR", (base / "state").c_str(), 1);
    ::setenv("QVO_DEV_DIR", (base / "dev").c_str(), 1);
    const pid_t host = start_host(base / "dev");

    int status = 1;
    kbl::nmx_handle* h = nullptr;
    if (kbl_init(kbl::default_access_code, nullptr) == 0 && kbl::nmx_handle::create_by_index(&h, nullptr, 0) == 0 &&
        h->open_nor_flash(nullptr) == 0) {
        const kbl::nor_window& w = *h->nor_flash();
        const double socket_rate = socket_round_trips(reads);
        auto start = clock_type::now();
        for (unsigned i = 0; i < reads; ++i) (void)kbl::window_read(w, 0x1208);
        const double register_rate = reads / seconds_since(start);
        row("register requests", register_rate, socket_rate, "requests/s", "50,000/s");

        std::vector<std::uint8_t> image(256 * 1024);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 10));
        kbl::window_write(w, kbl::nor_control_register, 1);
        start = clock_type::now();
        const int rc = kbl::nor_flash::program_image(w, image.data(), static_cast<std::uint32_t>(image.size()),
                                                     0x800000, nullptr);
        const double seconds = seconds_since(start);
        kbl::nor_clear_address_window(w);
        // About twelve requests per word in each of four passes: comparison,
        // programming, comparison after it, verification.
        const double requests = image.size() / 2.0 * 12 * 4;
        row("program+verify 256 KiB", seconds, requests / socket_rate, "seconds", "socket time");
        std::printf("%-28s %12.1f requests/s (result %d)\n", "  through the driver", requests / seconds, rc);
        h->close_nor_flash(nullptr);
        status = rc == 0 ? 0 : 1;
    } else {
        std::fputs("fwupdate_bench: the driver host's card did not open\n", stderr);
    }
    delete h;
    kbl_fini();
    ::kill(host, SIGTERM);
    ::waitpid(host, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return status;
}

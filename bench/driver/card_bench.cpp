// The simulated card and the driver host against plain system calls,
// measured side by side in one run (run by hand, not in CI):
//   NAND program and read   MB/s of whole bank pages through the driver's
//                           request path, against pwrite/pread of the same
//                           pieces to a sparse file (goal: 0.5x or better);
//   64 KiB control request  round trips per second of a request whose
//                           answer is 64 KiB, one thread, against a
//                           Unix-socket round trip of the same bytes (0.8x);
//   bring-up                8 cards started together against 1 card
//                           (goal: within 2x);
//   memory                  resident bytes per card before any I/O (16 MiB).
//
//   build/release/bench/driver/card_bench [pages]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/card/card_device.h"
#include "driver/card/kqvo_driver.h"
#include "platform/card/card_description.h"
#include "platform/card/sim_card.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"
#include "platform/win32/device_io.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

void row(const char* figure, double ours, double baseline, const char* unit, const char* goal)
{
    std::printf("%-30s %12.1f %12.1f %-10s %6.2fx  (goal %s)\n", figure, ours, baseline, unit,
                baseline > 0 ? ours / baseline : 0.0, goal);
}

std::uint64_t resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// A fresh state and device folder for this run.
fs::path scratch()
{
    char pattern[] = "/tmp/card_bench.XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("card_bench: mkdtemp");
        std::exit(1);
    }
    fs::path base = pattern;
    fs::create_directory(base / "state");
    fs::create_directory(base / "dev");
    ::setenv("QVO_STATE_DIR", (base / "state").c_str(), 1);
    ::setenv("QVO_DEV_DIR", (base / "dev").c_str(), 1);
    return base;
}

struct host_with_cards {
    qvo::kernel::driver_host host;
    double bring_up_seconds = 0;
    std::uint64_t resident_growth = 0;

    explicit host_with_cards(unsigned cards)
    {
        if (!qvo::kernel::nt_success(host.load(kqvo_driver_entry, qvo::kernel::driver_service_path)))
            std::abort();
        std::vector<std::shared_ptr<qvo::kernel::sim_pci_function>> functions;
        for (unsigned i = 0; i < cards; ++i) {
            auto description = qvo::card::default_card_description(i);
            char location[16];
            std::snprintf(location, sizeof location, "0000:%02x:00.0", 5 + i);
            description.location = location;
            functions.push_back(std::make_shared<qvo::card::sim_card>(std::move(description)));
        }
        const std::uint64_t before = resident_bytes();
        const auto start = clock_type::now();
        for (const auto status : host.add_cards(functions))
            if (!qvo::kernel::nt_success(status))
                std::abort();
        bring_up_seconds = seconds_since(start);
        resident_growth = resident_bytes() - before;
    }
    qvo::driver::nand_dev* nand(std::size_t i) const
    {
        return &qvo::driver::kqvo_card_context_of(host.card_device(i))->control.pd->nand;
    }
};

// Programs `pages` bank pages of one erased block and reads them back, then
// writes and reads the same pieces with pwrite and pread.
void nand_figures(host_with_cards& running, const fs::path& base, unsigned pages)
{
    using namespace qvo::driver;
    nand_dev* nd = running.nand(0);
    nand_bdev* b = nand_bdev_of(nd);
    const std::uint16_t block = static_cast<std::uint16_t>(b->leb_count / 2);
    pages = std::min<unsigned>(pages, b->geo.block_num_pages);
    if (nand_erase_eb(nd, block, nullptr, 0) != 0)
        std::abort();
    std::vector<std::uint32_t> sizes(pages);
    std::uint64_t total = 0;
    for (unsigned p = 0; p < pages; ++p) {
        sizes[p] = b->lebs[block].bank_layouts[p % b->geo.banks].data_bytes;
        total += sizes[p];
    }
    std::vector<std::uint8_t> data(sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end()));
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);

    auto start = clock_type::now();
    for (unsigned p = 0; p < pages; ++p)
        if (nand_program_page(nd, block, static_cast<std::uint16_t>(p), data.data(), sizes[p], true) != 0)
            std::abort();
    const double program_s = seconds_since(start);
    start = clock_type::now();
    std::uint64_t offset = 0;
    for (unsigned p = 0; p < pages; ++p) {
        if (nand_read_media(nd, block, offset, data.data(), sizes[p], 0, nullptr, nullptr) != 0)
            std::abort();
        offset += sizes[p];
    }
    const double read_s = seconds_since(start);

    const fs::path file = base / "baseline.img";
    FILE* f = std::fopen(file.c_str(), "w+");
    const int fd = ::fileno(f);
    start = clock_type::now();
    offset = 0;
    for (unsigned p = 0; p < pages; ++p) {
        if (::pwrite(fd, data.data(), sizes[p], static_cast<off_t>(offset)) != static_cast<ssize_t>(sizes[p]))
            std::abort();
        offset += sizes[p];
    }
    const double pwrite_s = seconds_since(start);
    start = clock_type::now();
    offset = 0;
    for (unsigned p = 0; p < pages; ++p) {
        if (::pread(fd, data.data(), sizes[p], static_cast<off_t>(offset)) != static_cast<ssize_t>(sizes[p]))
            std::abort();
        offset += sizes[p];
    }
    const double pread_s = seconds_since(start);
    std::fclose(f);
    const double mb = static_cast<double>(total) / 1e6;
    row("NAND program MB/s (vs pwrite)", mb / program_s, mb / pwrite_s, "MB/s", ">= 0.5x");
    row("NAND read MB/s (vs pread)", mb / read_s, mb / pread_s, "MB/s", ">= 0.5x");
}

// Erase counts of 16,380 blocks: a 64 KiB answer.
void control_figures()
{
    constexpr std::uint32_t bytes = 64 * 1024;
    constexpr int rounds = 2000;
    HANDLE device = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        std::abort();
    std::vector<std::uint8_t> buffer(bytes, 0);
    const std::uint32_t entries = (bytes - 16) / 4;
    const std::uint32_t code = 0x68u << 16 | 2u << 14 | (0x800u + 136) << 2 | 3u;  // read from the driver
    auto start = clock_type::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(buffer.data() + 4, &entries, 4);
        DWORD returned = 0;
        if (!DeviceIoControl(device, code, buffer.data(), 16, buffer.data(), bytes, &returned, nullptr))
            std::abort();
    }
    const double ours = rounds / seconds_since(start);
    CloseHandle(device);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    auto full = [](ssize_t (*io)(int, void*, size_t), int fd, std::uint8_t* p, std::size_t n) {
        while (n) {
            ssize_t k = io(fd, p, n);
            if (k <= 0)
                std::abort();
            p += k;
            n -= static_cast<std::size_t>(k);
        }
    };
    auto read_fn = [](int fd, void* p, size_t n) { return ::read(fd, p, n); };
    auto write_fn = [](int fd, void* p, size_t n) { return ::write(fd, p, n); };
    std::thread server([&] {
        std::vector<std::uint8_t> answer(bytes, 0), request(16);
        for (int i = 0; i < rounds; ++i) {
            full(read_fn, pair[1], request.data(), request.size());
            full(write_fn, pair[1], answer.data(), answer.size());
        }
    });
    start = clock_type::now();
    for (int i = 0; i < rounds; ++i) {
        full(write_fn, pair[0], buffer.data(), 16);
        full(read_fn, pair[0], buffer.data(), bytes);
    }
    const double baseline = rounds / seconds_since(start);
    server.join();
    ::close(pair[0]);
    ::close(pair[1]);
    row("64 KiB control request /s", ours, baseline, "req/s", ">= 0.8x");
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const unsigned pages = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 256;
    const fs::path base = scratch();
    std::printf("%-30s %12s %12s\n", "figure", "ours", "baseline");
    double one_card = 0;
    {
        host_with_cards running(1);
        one_card = running.bring_up_seconds;
        nand_figures(running, base, pages);
        control_figures();
    }
    fs::remove_all(base / "state" / "cards");
    {
        host_with_cards running(8);
        row("bring-up ms (8 cards vs 1)", running.bring_up_seconds * 1e3, one_card * 1e3, "ms", "<= 2x");
        std::printf("%-30s %12.1f %12s %-10s          (goal < 16 MiB)\n", "resident MiB per card",
                    static_cast<double>(running.resident_growth) / 8 / (1 << 20), "-", "MiB");
    }
    fs::remove_all(base);
    return 0;
}

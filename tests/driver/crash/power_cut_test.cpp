// Power cuts under write load: the driver host serves its card's disk over
// NBD; a client writes units that name themselves and a generation, trims
// and flushes, while the host is killed (kill -9, a power cut) at a random
// moment. The host starts again over the same media, attaches the card by
// a rescan, and every unit of the region must hold what the last flush
// made durable or something written since, whole, and nothing else.
//
// QVO_POWER_CUT_CYCLES sets the number of cuts (default 12), QVO_POWER_CUT_SEED
// the random seed; the figures (cycles, failures, slowest recovery) are
// printed at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nbd_test_client.h"
#include "platform/places/places.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"
#include "power_cut_model.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qvo::driver::test {
namespace {

namespace w = qvo::disk::nbd;
using clock_type = std::chrono::steady_clock;

constexpr std::uint64_t region_units = 16384;  // 8 MiB from the disk's start
constexpr std::uint32_t max_run_units = 64;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// The driver host as a child: started over the test's folders, killed.
class host_process {
public:
    ~host_process() { cut(); }
    bool start(const std::filesystem::path& log) {
        std::vector<std::string> args{QVO_DRIVER_HOST, "--quiet", "--format-blank", "--log",
                                      log.string()};
        pid_ = qvo::test::start_program(args);
        return pid_ > 0;
    }
    // The power cut.
    void cut() {
        if (pid_ <= 0) return;
        qvo::test::end_program(pid_, SIGKILL);
        pid_ = -1;
    }
    bool stop() {
        if (pid_ <= 0) return true;
        const bool clean = qvo::test::end_program(pid_, SIGTERM);
        pid_ = -1;
        return clean;
    }
    bool alive() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct power_cut : ::testing::Test {
    void SetUp() override {
        socket = qvo::platform::device_dir() / "zdv0.nbd";
        std::filesystem::create_directories(qvo::platform::state_dir());
        // The attach at load rescans a log that was not closed cleanly (by
        // default it leaves that to a utility's attach).
        HKEY key = nullptr;
        const std::u16string path =
            qvo::win32::to_wide("SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters");
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0,
                                  nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD rescan = 2;
        const std::u16string name = qvo::win32::to_wide("AUTO_ATTACH");
        ASSERT_EQ(RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name.c_str()), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&rescan), sizeof rescan),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Starts the host and waits until its disk answers: the time it took,
    // or a negative count when it never did.
    double start_and_connect(int cycle) {
        log = qvo::platform::state_dir() / ("host-" + std::to_string(cycle) + ".log");
        const auto begin = clock_type::now();
        if (!host.start(log)) return -1;
        const auto limit = begin + std::chrono::seconds(240);
        while (clock_type::now() < limit && host.alive()) {
            auto c = std::make_unique<qvo::disk::test::nbd_test_client>(socket.string());
            if (c->fd() >= 0 && c->go("zdv0")) {
                client = std::move(c);
                return std::chrono::duration<double, std::milli>(clock_type::now() - begin).count();
            }
            // A started host whose card failed to attach (and was not a
            // blank card formatted and attached instead) never serves.
            const std::string text = host_log();
            if (text.find("running with") != std::string::npos &&
                text.find("failed to attach") != std::string::npos &&
                text.find("formatted with its defaults and attached") == std::string::npos)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string host_log() { return qvo::test::read_file(log); }

    // Reads the region back, checking each unit against the model. A chunk
    // that cannot be read whole is read unit by unit, so that the units that
    // fail are named.
    std::vector<std::string> check_region() {
        std::vector<std::string> wrong;
        bad_units.clear();
        constexpr std::uint32_t chunk_units = 256;
        auto note = [&](std::string text) {
            if (!text.empty() && wrong.size() < 8) wrong.push_back(std::move(text));
        };
        for (std::uint64_t u = 0; u < region_units; u += chunk_units) {
            std::vector<std::uint8_t> data;
            if (client->command(w::cmd_read, u * cut_unit_bytes, chunk_units * cut_unit_bytes, 0,
                                &data) == 0) {
                for (std::uint32_t i = 0; i < chunk_units; ++i) {
                    std::string bad = model.settle(u + i, data.data() + i * cut_unit_bytes);
                    if (!bad.empty()) bad_units.push_back(u + i);
                    note(std::move(bad));
                }
                continue;
            }
            for (std::uint64_t i = u; i < u + chunk_units; ++i) {
                const std::uint32_t e =
                    client->command(w::cmd_read, i * cut_unit_bytes, cut_unit_bytes, 0, &data);
                if (e == 0xFFFFFFFF) {
                    note("the connection ended at unit " + std::to_string(i));
                    return wrong;
                }
                if (e != 0) {
                    note("read of unit " + std::to_string(i) + " failed: " + std::to_string(e));
                    continue;
                }
                std::string bad = model.settle(i, data.data());
                if (!bad.empty()) bad_units.push_back(i);
                note(std::move(bad));
            }
        }
        return wrong;
    }

    // Writes, trims and flushes until the connection breaks (the cut).
    void load(std::mt19937_64& rng) {
        for (;;) {
            const int pick = static_cast<int>(rng() % 20);
            const std::uint64_t first = rng() % region_units;
            const std::uint64_t count =
                std::min<std::uint64_t>(1 + rng() % max_run_units, region_units - first);
            std::uint32_t e;
            if (pick < 2) {
                e = client->command(w::cmd_flush, 0, 0);
                if (e == 0) model.flushed();
            } else if (pick < 4) {
                model.trimmed(first, count);
                e = client->command(w::cmd_trim, first * cut_unit_bytes,
                                    static_cast<std::uint32_t>(count * cut_unit_bytes));
            } else {
                const std::uint32_t gen = ++generation;
                std::vector<std::uint8_t> data(count * cut_unit_bytes);
                for (std::uint64_t i = 0; i < count; ++i)
                    cut_unit_pattern(first + i, gen, data.data() + i * cut_unit_bytes);
                model.written(first, count, gen);
                e = client->write(first * cut_unit_bytes, data);
            }
            if (e != 0) return;  // the host is gone, or the disk failed
        }
    }

    std::filesystem::path socket, log;
    host_process host;
    std::unique_ptr<qvo::disk::test::nbd_test_client> client;
    power_cut_model model{region_units};
    std::uint32_t generation = 0;
    std::vector<std::uint64_t> bad_units;  // of the last check
    // What the first wrong unit holds when read again alone, for the report.
    std::string read_again() {
        if (bad_units.empty() || !client) return "";
        std::vector<std::uint8_t> data;
        const std::uint64_t u = bad_units.front();
        const std::uint32_t e =
            client->command(w::cmd_read, u * cut_unit_bytes, cut_unit_bytes, 0, &data);
        if (e != 0) return "read again: error " + std::to_string(e) + "\n";
        return "read again: unit " + std::to_string(u) + " holds generation " +
               std::to_string(cut_unit_generation(u, data.data())) + "\n";
    }
};

TEST_F(power_cut, flushed_writes_survive_and_nothing_is_torn_or_invented) {
    const std::uint64_t cycles = env_number("QVO_POWER_CUT_CYCLES", 12);
    const std::uint64_t seed = env_number("QVO_POWER_CUT_SEED", 20261218);
    std::mt19937_64 rng(seed);
    std::uint64_t failures = 0, rescans = 0;
    double slowest = 0;
    ASSERT_GE(start_and_connect(0), 0) << host_log();
    for (std::uint64_t cycle = 1; cycle <= cycles; ++cycle) {
        // The cut comes at a random moment of the load.
        const auto delay = std::chrono::milliseconds(rng() % 400);
        std::atomic<bool> stop{false};
        std::thread killer([&] {
            const auto until = clock_type::now() + delay;
            while (!stop && clock_type::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            host.cut();
        });
        load(rng);
        stop = true;
        killer.join();
        client.reset();

        const double ms = start_and_connect(static_cast<int>(cycle));
        ASSERT_GE(ms, 0) << "cycle " << cycle << ": the host did not come back\n" << host_log();
        slowest = std::max(slowest, ms);
        const std::string text = host_log();
        if (text.find("unclean shutdown detected") != std::string::npos) ++rescans;
        const auto wrong = check_region();
        if (!wrong.empty()) {
            ++failures;
            ADD_FAILURE() << "cycle " << cycle << " (seed " << seed << "):\n"
                          <<
                [&] {
                    std::string all;
                    for (const auto& x : wrong) all += "  " + x + "\n";
                    return all;
                }() << read_again()
                          << host_log();
        }
    }
    EXPECT_TRUE(host.stop()) << "a clean unload after the last cycle";
    std::printf(
        "power cut cycles: %llu run, %llu failures, %llu rebuilt by rescan, slowest "
        "recovery %.0f ms\n",
        static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(failures),
        static_cast<unsigned long long>(rescans), slowest);
}

}  // namespace
}  // namespace qvo::driver::test

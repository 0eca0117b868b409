// The device library's costs against baselines measured in the same run
// (run by hand, not in CI):
//   op_start            kbl_op_start of an operation with an empty run, up to
//                       the run thread's start, against creating and joining
//                       a plain thread (goal: sub-millisecond, within 2x);
//   mel_to_xml_playback a raw media event log of 100,000 events rendered as
//                       XML, parsed back and planned for playback, against
//                       TinyXML parsing and printing the same document alone;
//   per_leb_loop        the erase count of every block of a card of a driver
//                       host, one selected-block read each, against the same
//                       number of plain Unix-socket round trips.
//
//   build/release/bench/kbl/kbl_bench
// Built without the driver, the per-block loop runs the driver host named by
// QVO_BENCH_DRIVER_HOST.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "kbl/mel_xml.h"
#include "kbl/operation_handle.h"
#include "kbl/record.h"

namespace {

// An operation that does nothing: what remains is the start's own cost.
class empty_operation : public kbl::operation_handle {
public:
    ~empty_operation() override { end_pending_steps(); }
    kbl::object_kind kind() const override { return kbl::object_kind::nmx_format; }
    const char* type_name() const override { return "empty"; }
    std::uint64_t attribute_group(std::uint32_t, std::uint16_t*, qvo_error*) override { return 20; }
    std::uint64_t check(qvo_error*) override { return 0; }
    std::uint64_t run(qvo_error*) override { return 0; }
    std::uint64_t clean_up(qvo_error*) override { return 0; }
    std::uint8_t progress() override { return 0; }
};

void op_start(benchmark::State& state) {
    for (auto _ : state) {
        empty_operation op;
        kbl_op_start(&op, nullptr);
        kbl_op_wait_for_result(&op, nullptr);
    }
}
BENCHMARK(op_start)->Unit(benchmark::kMicrosecond);

void thread_baseline(benchmark::State& state) {
    for (auto _ : state) std::thread([] {}).join();
}
BENCHMARK(thread_baseline)->Unit(benchmark::kMicrosecond);

// A raw log of `events` erase failures with one chip and an erase count each.
std::vector<std::uint8_t> raw_log(std::size_t events) {
    std::vector<std::uint8_t> raw(kbl::mel_header_size, 0);
    kbl::put<std::uint32_t>(raw.data(), 20, 4);
    for (std::size_t i = 0; i < events; ++i) {
        const std::uint8_t event[14] = {2,
                                        0,
                                        14,
                                        0,
                                        static_cast<std::uint8_t>(i),
                                        static_cast<std::uint8_t>(i >> 8),
                                        1,
                                        0,
                                        0,
                                        0,
                                        static_cast<std::uint8_t>(i % 480),
                                        static_cast<std::uint8_t>(i % 480 >> 8),
                                        7,
                                        0};
        const std::uint8_t info[12] = {1, 2, 12, 0, static_cast<std::uint8_t>(i), 0, 0, 0,
                                       0, 0, 0,  0};
        raw.insert(raw.end(), event, event + sizeof event);
        raw.insert(raw.end(), info, info + sizeof info);
    }
    kbl::put<std::uint32_t>(raw.data(), 0, static_cast<std::uint32_t>(raw.size()));
    return raw;
}

std::string print(TiXmlDocument& doc) {
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    doc.Accept(&printer);
    return printer.CStr();
}

void mel_to_xml_playback(benchmark::State& state) {
    const auto raw = raw_log(static_cast<std::size_t>(state.range(0)));
    std::vector<kbl::mel_injection> plan;
    for (auto _ : state) {
        TiXmlDocument doc;
        kbl::uzdv_mel_parse_log(doc, raw.data(), raw.size());
        const std::string xml = print(doc);
        TiXmlDocument back;
        back.Parse(xml.c_str());
        kbl::uzdv_mel_plan_playback(kbl::uzdv_mel_find_log_element(back), &plan);
        benchmark::DoNotOptimize(plan.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(mel_to_xml_playback)->Arg(100000)->Unit(benchmark::kMillisecond);

void xml_baseline(benchmark::State& state) {
    const auto raw = raw_log(static_cast<std::size_t>(state.range(0)));
    TiXmlDocument doc;
    kbl::uzdv_mel_parse_log(doc, raw.data(), raw.size());
    const std::string xml = print(doc);
    for (auto _ : state) {
        TiXmlDocument back;
        back.Parse(xml.c_str());
        benchmark::DoNotOptimize(print(back).size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(xml_baseline)->Arg(100000)->Unit(benchmark::kMillisecond);

// The driver host program: the one built beside the benchmark, or the one
// QVO_BENCH_DRIVER_HOST names.
const char* driver_host_program() {
#ifdef QVO_DRIVER_HOST
    return QVO_DRIVER_HOST;
#else
    return std::getenv("QVO_BENCH_DRIVER_HOST");
#endif
}

// A driver host with one card in fresh folders, for the per-block loop.
class driver_host {
public:
    driver_host() {
        const auto base =
            std::filesystem::temp_directory_path() / ("kbl_bench." + std::to_string(getpid()));
        std::filesystem::create_directories(base / "dev");
        std::filesystem::create_directories(base / "state");
        setenv("QVO_DEV_DIR", (base / "dev").c_str(), 1);
        setenv("QVO_STATE_DIR", (base / "state").c_str(), 1);
        base_ = base;
        pid_ = fork();
        if (pid_ == 0) {
            execl(driver_host_program(), driver_host_program(), "--quiet", "--cards", "1",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && !std::filesystem::exists(base / "dev" / "zdv0"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~driver_host() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

private:
    std::filesystem::path base_;
    pid_t pid_ = -1;
};

void per_leb_loop(benchmark::State& state) {
    if (!driver_host_program()) {
        state.SkipWithError("no driver host program");
        return;
    }
    driver_host host;
    kbl_init(kbl::default_access_code, nullptr);
    kbl_handle* h = nullptr;
    if (kbl_nmx_create_by_name("/dev/zdv0", &h, nullptr) != 0 || kbl_open(h, nullptr) != 0) {
        state.SkipWithError("no driver host card");
        kbl_fini();
        return;
    }
    const std::uint32_t lebs = kbl_total_leb_count(h, nullptr);
    for (auto _ : state) {
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < lebs; ++i) {
            kbl_set_selected_leb(h, i, nullptr);
            total += kbl_selected_leb_erase_count(h, nullptr);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * lebs);
    kbl_close(h, nullptr);
    kbl_destroy(&h, nullptr);
    kbl_fini();
}
BENCHMARK(per_leb_loop)->Unit(benchmark::kMillisecond);

void socket_round_trips(benchmark::State& state) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    std::thread echo([fd = pair[1]] {
        char byte[64];
        while (read(fd, byte, sizeof byte) > 0)
            if (write(fd, byte, 64) != 64) break;
    });
    char message[64] = {};
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i) {
            if (write(pair[0], message, sizeof message) != sizeof message) break;
            std::size_t got = 0;
            while (got < sizeof message) {
                const ssize_t n = read(pair[0], message + got, sizeof message - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    shutdown(pair[0], SHUT_RDWR);
    close(pair[0]);
    echo.join();
    close(pair[1]);
}
BENCHMARK(socket_round_trips)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

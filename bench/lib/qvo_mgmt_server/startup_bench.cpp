// Start-up of qvo-msrv to its first answered request: from the program's
// start until a GET of its listener answers, then SIGINT and wait. Measured
// on empty stores and on a configuration store grown to QVO_BENCH_STORE_MB
// (default 1024) MB, in the same run; the ratio is what counts. The large
// store pays the start-up's integrity check and its first backup.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A free port below 49152: the server takes only well-known and registered ports.
int free_port() {
    for (int port = 20000 + ::getpid() % 20000;; ++port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (free) return port;
    }
}

// True once a GET of 127.0.0.1:port/ gets a status line back.
bool answers(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        char reply[16] = {};
        ok = ::send(s, request, sizeof request - 1, 0) > 0 &&
             ::recv(s, reply, 12, MSG_WAITALL) == 12 && std::string(reply, 5) == "HTTP/";
    }
    ::close(s);
    return ok;
}

pid_t run(const std::vector<std::string>& args, bool wait) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto a : args) argv.push_back(::strdup(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (wait) ::waitpid(pid, nullptr, 0);
    return pid;
}

// A runtime folder with the stores made and the port set; `ballast_mb` of
// rows added to the configuration store.
struct server_folder {
    explicit server_folder(std::size_t ballast_mb) {
        root = fs::temp_directory_path() / ("qvo-startup-bench-" + std::to_string(::getpid()) +
                                            "-" + std::to_string(ballast_mb));
        fs::remove_all(root);
        fs::create_directories(root / "state");
        ::setenv("QVO_STATE_DIR", (root / "state").c_str(), 1);
        port = free_port();
        run({QVO_MSRV_PROGRAM, "-t", (root / "rt").string(), "-p", std::to_string(port)}, true);
        if (ballast_mb == 0) return;
        sqlite3* db = nullptr;
        sqlite3_open((root / "rt" / "data" / "cfg.dat").c_str(), &db);
        sqlite3_exec(db, "create table ballast (b blob); begin;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "insert into ballast values (randomblob(1048576));", -1, &insert,
                           nullptr);
        for (std::size_t i = 0; i < ballast_mb; ++i) {
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~server_folder() { fs::remove_all(root); }

    fs::path root;
    int port = 0;
};

void start_to_first_answer(benchmark::State& state) {
    server_folder folder(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = run({QVO_MSRV_PROGRAM, "-t", (folder.root / "rt").string(), "-f"}, false);
        while (!answers(folder.port)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        ::kill(pid, SIGINT);
        ::waitpid(pid, nullptr, 0);
    }
}

const long large_store_mb = [] {
    const char* mb = std::getenv("QVO_BENCH_STORE_MB");
    return mb ? std::atol(mb) : 1024L;
}();

BENCHMARK(start_to_first_answer)
    ->Arg(0)
    ->Arg(large_store_mb)
    ->ArgName("cfg_mb")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

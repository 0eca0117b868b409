#include "msrv_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/child_process.h"
#include "support/run_command.h"

namespace qvo::test {

namespace {
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
}  // namespace

msrv_fixture::msrv_fixture() : runtime_(dir_.path() / "rt"), log_(dir_.path() / "out.log") {}

msrv_fixture::~msrv_fixture() {
    if (child_ > 0) stop(SIGKILL);
}

program_result msrv_fixture::run(const std::vector<std::string>& args, const std::string& input) {
    std::string cmd = QVO_MSRV_PROGRAM;
    cmd += " -t " + quote(runtime_.string());
    for (const auto& a : args) cmd += " " + quote(a);
    const auto in = dir_.path() / "stdin.txt";
    std::ofstream(in) << input;
    cmd += " < " + quote(in.string()) + " 2>&1; echo \"<exit $?>\"";
    bool ok = false;
    program_result r;
    r.out = run_command(cmd, ok);
    const auto mark = r.out.rfind("<exit ");
    if (mark != std::string::npos) {
        r.exit_code = std::atoi(r.out.c_str() + mark + 6);
        r.out.erase(mark);
    }
    return r;
}

pid_t msrv_fixture::start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {QVO_MSRV_PROGRAM, "-t", runtime_.string()};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t parent = ::getpid();
    child_ = ::fork();
    if (child_ == 0) {
        die_with_parent(parent);
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child_;
}

int msrv_fixture::stop(int signal) {
    if (child_ <= 0) return -1;
    ::kill(child_, signal);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status))
                             : -1000 - WTERMSIG(status);
}

int msrv_fixture::wait_http(int port, bool https, const std::string& cacert, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const std::string url =
        std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
    while (std::chrono::steady_clock::now() < until) {
        bool ok = false;
        const auto code =
            run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 5 " +
                            (cacert.empty() ? std::string() : "--cacert " + cacert + " ") + url,
                        ok);
        if (code != "000" && !code.empty()) return std::atoi(code.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

std::string msrv_fixture::log_text() const {
    std::string text;
    // The console output, then the rolling log of a service-mode run.
    for (const auto& file : {log_, runtime_.parent_path() / "qvo-logs" / "qvo-msrv.log"}) {
        std::ifstream in(file);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

bool msrv_fixture::wait_log(const std::string& text, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (log_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string msrv_fixture::sql(const std::string& db, const std::string& query) {
    bool ok = false;
    auto out =
        run_command("sqlite3 " + quote((data() / db).string()) + " " + quote(query) + " 2>&1", ok);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

int msrv_fixture::free_port() {
    // Below 49152: the server takes only well-known and registered ports.
    static unsigned seed = static_cast<unsigned>(::getpid());
    for (;;) {
        const int port = 20000 + static_cast<int>(rand_r(&seed) % 12000);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (free) return port;
    }
}

}  // namespace qvo::test

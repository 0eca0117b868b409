#include "agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace qvo::test {

namespace fs = std::filesystem;

agent_install::agent_install() {
    fs::create_directories(tree_ / "bin");
    fs::create_directories(tree_ / "doc");
    fs::create_directories(runtime());
    fs::copy(QVO_AGENT_RESOURCES, resources(), fs::copy_options::recursive);
    fs::copy_file(QVO_AGENT_BINARY, tree_ / "bin/qvo-agent");
}

agent_install::~agent_install() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

void agent_install::start(const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    ++runs_;
    reaped_ = false;
    const std::string out = (tree_ / ("out" + std::to_string(runs_))).string();
    const std::string err = (tree_ / ("err" + std::to_string(runs_))).string();
    std::vector<std::string> words{(tree_ / "bin/qvo-agent").string()};
    words.insert(words.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setenv("QVO_FOLDER_COMMON_APPDATA", (tree_ / "ProgramData").c_str(), 1);
        setenv("QVO_MODULE_PATH", (tree_ / "bin/qvo-agent").c_str(), 1);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

int agent_install::wait() {
    int status = status_;
    if (!reaped_ && (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)) return -2000;
    pid_ = -1;
    reaped_ = false;
    if (WIFSIGNALED(status)) return -1000 - WTERMSIG(status);
    return static_cast<signed char>(WEXITSTATUS(status));
}

int agent_install::run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    start(args, env);
    return wait();
}

void agent_install::signal(int number) {
    if (pid_ > 0 && !reaped_) kill(pid_, number);
}

bool agent_install::wait_for_output(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (out_text().find(text) != std::string::npos ||
            err_text().find(text) != std::string::npos)
            return true;
        if (pid_ > 0 && !reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
            return out_text().find(text) != std::string::npos ||
                   err_text().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string agent_install::out_text() const {
    return read_file(tree_ / ("out" + std::to_string(runs_)));
}

std::string agent_install::err_text() const {
    return read_file(tree_ / ("err" + std::to_string(runs_)));
}

}  // namespace qvo::test

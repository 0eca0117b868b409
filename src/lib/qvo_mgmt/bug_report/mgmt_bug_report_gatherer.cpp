#include "lib/qvo_mgmt/bug_report/mgmt_bug_report_gatherer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <log4cxx/logger.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <system_error>

#include "lib/qvo_logger/event_log_report.h"

extern char** environ;

namespace qvo {

namespace fs = std::filesystem;

namespace {

constexpr char utility_name[] = "qvo-bugreport";

log4cxx::LoggerPtr logger() {
    static const log4cxx::LoggerPtr instance =
        log4cxx::Logger::getLogger("mgmt_bug_report_gatherer");
    return instance;
}

void log_error(const std::string& message) {
    log_and_report_error(logger(), message);
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The utility in the agent's own folder, else in an absolute PATH folder.
fs::path locate_utility(std::string& why) {
    std::error_code ec;
    const fs::path own = fs::read_symlink("/proc/self/exe", ec).parent_path() / utility_name;
    if (!ec && is_executable_file(own)) return own;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty() || folder.front() != '/') continue;  // never relative folders
        const fs::path candidate = fs::path(folder) / utility_name;
        if (is_executable_file(candidate)) return candidate;
    }
    why = "not found in the agent's folder or on the search path";
    return {};
}

// Runs `program` (no arguments) in `folder` with its standard output
// collected; answers its exit code, or -1 with `why` when it could not run.
int run_for_output(const fs::path& program, const fs::path& folder, std::string& output,
                   std::string& why) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const std::string program_text = program.string();
    char* const argv[] = {const_cast<char*>(program_text.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        why = std::strerror(spawned);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            why = std::strerror(errno);
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool is_access_key_file(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".key" || ext == ".aky";
}

// Copies the folder tree `source` to `target`, leaving out access-key files
// and links (a link could point the copy at anything on the machine).
void copy_without_keys(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    for (auto it = fs::recursive_directory_iterator(source, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(source);
        if (it->is_symlink(ec)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(ec)) {
            fs::create_directories(target / relative, ec);
        } else if (it->is_regular_file(ec) && !is_access_key_file(it->path())) {
            std::error_code copy_ec;
            fs::copy_file(it->path(), target / relative, copy_ec);
            if (copy_ec)
                log_error("Failed to copy file " + it->path().string() + " to " +
                          (target / relative).string() + ": " + copy_ec.message());
        }
    }
}

}  // namespace

const std::string& mgmt_bug_report_gatherer::name() const {
    static const std::string gatherer_name = "management";
    return gatherer_name;
}

std::uint64_t mgmt_bug_report_gatherer::gather(std::shared_ptr<bug_report_service> service) {
    run_qvo_bug_report(service);
    service->collect_file(service->get_log_dir());
    service->collect_file(service->get_runtime_data_dir() / "data");
    const fs::path keys = service->get_runtime_data_dir() / "agent_keys";
    std::error_code ec;
    if (fs::is_directory(keys, ec))
        copy_without_keys(keys, service->get_output_dir() / "agent_keys");
    return 0;
}

void mgmt_bug_report_gatherer::run_qvo_bug_report(
    const std::shared_ptr<bug_report_service>& service) const {
    std::string why;
    const fs::path program = locate_utility(why);
    if (program.empty()) {
        log_error(std::string("Failed to locate the ") + utility_name + " executable: " + why);
        return;
    }
    const fs::path folder = service->get_temp_dir();
    std::string output;
    const int exit_code = run_for_output(program, folder, output, why);
    if (exit_code < 0) {
        log_error("Error waiting for system log process to terminate: " + why);
        return;
    }
    if (exit_code != 0) {
        log_error("System log process failed. Executable: " + program.string());
        return;
    }
    std::istringstream lines(output);
    const fs::path found = parse_path_from_bug_report_output(lines);
    if (found.empty()) return;
    const fs::path archive = folder / found;  // an absolute name stays as it is
    std::error_code ec;
    if (!fs::exists(archive, ec)) return;
    const fs::path target = service->get_output_dir() / archive.filename();
    fs::copy_file(archive, target, fs::copy_options::none, ec);
    if (!ec) fs::remove(archive, ec);
    if (ec)
        log_error("Error moving system log (" + archive.string() + ") to output dir (" +
                  service->get_output_dir().string() + "): " + ec.message());
}

fs::path parse_path_from_bug_report_output(std::istream& output) {
    static const std::regex archive_name(R"((/.*)?qvo-bugreport-\d{8}[._][\w-]*(\.\w+)+)");
    std::string line;
    while (std::getline(output, line)) {
        LOG4CXX_DEBUG(logger(), "qvo-bugreport: " << line);
        std::smatch match;
        if (std::regex_search(line, match, archive_name)) return match.str(0);
    }
    log_error(std::string("failed to find qvo-bugreport filename in output of ") + utility_name);
    return {};
}

}  // namespace qvo

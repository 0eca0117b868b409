#include "driver/host/host_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>

#include "driver/host/log_filter.h"
#include "platform/kernel/event_trace.h"
#include "platform/win32/utc_time.h"

namespace qvo::driver_host {
namespace {

std::mutex log_mutex;
int log_fd = -1;          // protected by log_mutex
bool log_stderr = false;  // protected by log_mutex

const char* level_name(std::uint8_t level) {
    switch (level) {
        case 1:
        case 2: return "error";
        case 3: return "warning";
        case 4: return "info";
        default: return "verbose";
    }
}

// REQUIRES: log_mutex held.
void write_line(const std::string& line) {
    if (log_fd >= 0) (void)!write(log_fd, line.data(), line.size());
    if (log_stderr) (void)!write(STDERR_FILENO, line.data(), line.size());
}

// Ten lines of one shape and 200 in all per ten seconds: far above what the
// driver says in normal running, even while cards come up.
log_filter filter(10, 200, std::chrono::seconds(10));  // protected by log_mutex

void sink(const qvo::kernel::trace_record& record) {
    std::string_view text = record.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const std::string stamp = qvo::platform::utc_timestamp_now();
    std::lock_guard lock(log_mutex);
    std::uint64_t dropped = 0;
    if (!filter.admit(text, log_filter::clock::now(), &dropped)) return;
    const bool to_stderr = log_stderr && record.debugger;
    if (dropped) {
        const std::string note =
            stamp + " warning " + std::to_string(dropped) + " repeated messages not logged\n";
        if (log_fd >= 0) (void)!write(log_fd, note.data(), note.size());
        if (to_stderr) (void)!write(STDERR_FILENO, note.data(), note.size());
    }
    // The driver's debugger output is the full message stream; its events
    // are the same messages as the platform's system log would keep them, so
    // the file marks them and the terminal shows each message once.
    const std::string line =
        stamp + " " + level_name(record.level) + (record.debugger ? " " : " event ") +
        (record.debugger ? "" : std::to_string(record.id) + ": ") + escape_log_text(text) + "\n";
    if (log_fd >= 0) (void)!write(log_fd, line.data(), line.size());
    if (to_stderr) (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

bool host_log_open(const std::filesystem::path& file, bool to_stderr, std::string* error) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    {
        std::lock_guard lock(log_mutex);
        log_fd = fd;
        log_stderr = to_stderr;
    }
    qvo::kernel::trace_set_sink(sink);
    return true;
}

void host_log_line(const std::string& text) {
    std::lock_guard lock(log_mutex);
    write_line(qvo::platform::utc_timestamp_now() + " host " + escape_log_text(text) + "\n");
}

void host_log_close() {
    qvo::kernel::trace_set_sink({});
    std::lock_guard lock(log_mutex);
    if (log_fd >= 0) close(log_fd);
    log_fd = -1;
}

}  // namespace qvo::driver_host

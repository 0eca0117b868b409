#include "platform/win32/file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace qvo::platform {
namespace {

std::mutex hook_mutex;
std::function<void()> before_rename_hook;

std::error_code last_errno() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_errno();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code sync_folder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_errno();
    std::error_code ec;
    if (::fsync(fd) != 0) ec = last_errno();
    ::close(fd);
    return ec;
}

}  // namespace

file_lock::file_lock(const std::filesystem::path& lock_file, mode how) {
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::system_error(last_errno(), "open " + lock_file.string());
    const int op = how == mode::shared ? LOCK_SH : LOCK_EX;
    while (::flock(fd_, op) != 0) {
        if (errno == EINTR) continue;
        const auto ec = last_errno();
        ::close(fd_);
        throw std::system_error(ec, "flock " + lock_file.string());
    }
}

file_lock::~file_lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::system_error(last_errno(), "open " + file.string());
    }
    std::string contents;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto ec = last_errno();
            ::close(fd);
            throw std::system_error(ec, "read " + file.string());
        }
        if (n == 0) break;
        contents.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contents;
}

std::error_code replace_file_atomically(const std::filesystem::path& file,
                                        const std::string& contents, unsigned mode) {
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return last_errno();
    const std::string temp(name.data());
    auto fail = [&](std::error_code ec) {
        ::close(fd);
        ::unlink(temp.c_str());
        return ec;
    };
    if (::fchmod(fd, mode) != 0) return fail(last_errno());
    if (auto ec = write_all(fd, contents)) return fail(ec);
    if (::fsync(fd) != 0) return fail(last_errno());
    if (::close(fd) != 0) {
        const auto ec = last_errno();
        ::unlink(temp.c_str());
        return ec;
    }
    {
        std::lock_guard<std::mutex> guard(hook_mutex);
        if (before_rename_hook) before_rename_hook();
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const auto ec = last_errno();
        ::unlink(temp.c_str());
        return ec;
    }
    return sync_folder(dir);
}

void set_before_rename_hook_for_test(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(hook_mutex);
    before_rename_hook = std::move(hook);
}

}  // namespace qvo::platform

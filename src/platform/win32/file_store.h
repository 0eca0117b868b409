// Small, crash-safe files shared between processes: an advisory lock file and
// whole-file replacement (temporary file, fsync, rename, fsync of the folder),
// so a reader sees either the old contents or the new, never a torn file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace qvo::platform {

// An flock(2) lock on a lock file, held for the object's life. Each object
// opens its own descriptor, so threads of one process exclude each other too.
class file_lock {
public:
    enum class mode { shared, exclusive };
    // Creates the lock file (0600) when missing. Throws std::system_error.
    file_lock(const std::filesystem::path& lock_file, mode how);
    ~file_lock();
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

private:
    int fd_ = -1;
};

// Reads a whole file; std::nullopt when it does not exist. Throws
// std::system_error on any other failure.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// Replaces `file` with `contents` atomically, with the given mode for a new file.
std::error_code replace_file_atomically(const std::filesystem::path& file,
                                        const std::string& contents, unsigned mode = 0600);

// Test hook: called after the temporary file is synced and before the rename.
// A test sets it to end the process there, acting out a crash. Off by default.
void set_before_rename_hook_for_test(std::function<void()> hook);

}  // namespace qvo::platform

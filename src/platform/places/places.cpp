#include "platform/places/places.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace qvo::platform {
namespace {

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::filesystem::path home_dir() {
    std::string home = env_or_empty("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/tmp";
}

std::filesystem::path resolve_device_dir() {
    if (auto dir = env_or_empty("QVO_DEV_DIR"); !dir.empty()) return dir;
    if (geteuid() == 0) return "/run/qvo";
    if (auto runtime = env_or_empty("XDG_RUNTIME_DIR"); !runtime.empty()) {
        return std::filesystem::path(runtime) / "qvo";
    }
    return "/tmp/qvo-" + std::to_string(getuid());
}

std::filesystem::path resolve_state_dir() {
    if (auto dir = env_or_empty("QVO_STATE_DIR"); !dir.empty()) return dir;
    if (geteuid() == 0) return "/var/lib/qvo";
    return home_dir() / ".local" / "state" / "qvo";
}

std::filesystem::path ensure_or_throw(const std::filesystem::path& dir) {
    if (auto ec = ensure_private_dir(dir)) {
        throw std::system_error(ec, "cannot prepare folder " + dir.string());
    }
    return dir;
}

}  // namespace

std::error_code ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        const auto parent = dir.parent_path();
        if (!std::filesystem::exists(parent, ec)) {
            // Parents are ordinary folders; only the leaf must be private.
            std::filesystem::create_directories(parent, ec);
            if (ec) return ec;
        }
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return {errno, std::generic_category()};
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    // A folder anyone may write to (a shared one such as /tmp, sticky or not)
    // is never ours to narrow, whoever owns it: others may have planted files
    // in it already.
    if ((st.st_mode & S_IWOTH) != 0)
        return std::make_error_code(std::errc::operation_not_permitted);
    if (st.st_uid == geteuid()) {
        if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
            return {errno, std::generic_category()};
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Root's folder, used by another user: it must be closed to writers
        // other than root, since this user cannot narrow it.
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    return {};
}

std::filesystem::path device_dir() {
    return ensure_or_throw(resolve_device_dir());
}

std::filesystem::path state_dir() {
    return ensure_or_throw(resolve_state_dir());
}

}  // namespace qvo::platform

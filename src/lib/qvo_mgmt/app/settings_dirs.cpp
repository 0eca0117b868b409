#include "lib/qvo_mgmt/app/settings_dirs.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/win32/shell_folders.h"

namespace qvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* source_name = "common\\settings_dir_helpers";

std::string hex_result(std::int32_t hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<std::uint32_t>(hr));
    return buf;
}

fs::path executable_dir() {
    char name[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, name, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return fs::path(name).parent_path();
}

std::string folder_or_empty(int csidl) {
    char path[MAX_PATH];
    if (SHGetFolderPathA(nullptr, csidl, nullptr, 0, path) != S_OK) return {};
    return path;
}

fs::path folder_or_throw(int csidl, int line) {
    char path[MAX_PATH];
    const HRESULT hr = SHGetFolderPathA(nullptr, csidl, nullptr, 0, path);
    if (hr != S_OK) throw com_runtime_error(hr, source_name, line);
    return fs::path(path);
}

bool path_is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// "<path>" as it was given or defaulted.
fs::path absolute_of(const fs::path& p) {
    return fs::absolute(p);
}

}  // namespace

com_runtime_error::com_runtime_error(std::int32_t hr, const char* source, int line)
    : std::runtime_error(std::string(source) + "(" + std::to_string(line) + "): 0x" +
                         hex_result(hr)),
      hr_(hr) {}

settings_dir_helpers::settings_dir_helpers(const std::string& program_name,
                                           const std::string& static_data_dir,
                                           const std::string& runtime_data_dir,
                                           const std::string& config_dir,
                                           const std::string& public_dir)
    : program_name_(program_name) {
    const fs::path exe_dir = executable_dir();
    const fs::path static_default = exe_dir / "resources";
    const fs::path doc_default = exe_dir.parent_path() / "doc";
    const std::string common_appdata = folder_or_empty(CSIDL_COMMON_APPDATA);
    if (common_appdata.empty()) throw std::runtime_error("Unable to lookup user appdir.");
    const fs::path appdata = fs::path(common_appdata) / "qvo";

    const fs::path static_given =
        static_data_dir.empty() ? static_default : fs::path(static_data_dir);
    const fs::path runtime_given = runtime_data_dir.empty() ? appdata : fs::path(runtime_data_dir);
    const fs::path config_given = config_dir.empty() ? appdata : fs::path(config_dir);
    const fs::path public_given = public_dir.empty() ? appdata : fs::path(public_dir);

    try {
        static_data_dir_ = absolute_of(static_given);
        if (!path_is_dir(static_data_dir_))
            throw std::runtime_error("Static data directory (" + static_given.string() +
                                     ") does not exist.  Files were not properly installed.");
        doc_dir_ = absolute_of(doc_default);
        if (!path_is_dir(doc_dir_))
            throw std::runtime_error("Documentation directory (" + doc_default.string() +
                                     ") does not exist.");
        runtime_data_dir_ = absolute_of(runtime_given);
        if (!path_exists(runtime_data_dir_)) {
            std::error_code ec;
            if (!fs::create_directory(runtime_data_dir_, ec) || ec) {
                if (!ec) ec = std::make_error_code(std::errc::io_error);
                throw std::runtime_error(
                    "Failed to create runtime data directory (" + runtime_given.string() +
                    "). Please assure that this application has write permissions.  Error: " +
                    ec.message());
            }
            // Keys, certificates and the host identity live here: owner only.
            fs::permissions(runtime_data_dir_, fs::perms::owner_all, ec);
        } else if (!path_is_dir(runtime_data_dir_)) {
            throw std::runtime_error("Runtime data path (" + runtime_given.string() +
                                     ") is not a directory. Please remove the file and try "
                                     "running the application again.");
        }
        if (!is_writable_dir(runtime_data_dir_))
            throw std::runtime_error(
                "Permission denied while trying to access runtime data "
                "directory (" +
                runtime_given.string() + "). Are you running as root?");
        config_dir_ = absolute_of(config_given);
        if (!path_is_dir(config_dir_))
            throw std::runtime_error("Config directory (" + config_given.string() +
                                     ") does not exist.  Files were not properly installed.");
        public_dir_ = absolute_of(public_given);
        if (!path_is_dir(public_dir_))
            throw std::runtime_error("Public directory (" + public_given.string() +
                                     ") does not exist.");
    } catch (const fs::filesystem_error& e) {
        throw std::runtime_error(e.what());
    }
}

bool settings_dir_helpers::create(const std::string& program_name,
                                  std::shared_ptr<settings_dir_helpers>& out,
                                  const std::string& static_data_dir,
                                  const std::string& runtime_data_dir,
                                  const std::string& config_dir, const std::string& public_dir) {
    try {
        out.reset(new settings_dir_helpers(program_name, static_data_dir, runtime_data_dir,
                                           config_dir, public_dir));
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to initialize settings folders.  Reason: %s.  Exiting.\n",
                     e.what());
        return false;
    }
}

bool settings_dir_helpers::is_writable_dir(const fs::path& dir) {
    if (!path_is_dir(dir)) return false;
    const fs::path probe = dir / ".ios_tmp";
    {
        std::ofstream out(probe, std::ios::trunc);
        if (!out) return false;
        out << ' ';
    }
    std::error_code ec;
    fs::remove(probe, ec);
    return true;
}

fs::path settings_dir_helpers::find_legacy_item(const std::string& name, bool want_dir) const {
    const fs::path program_files = folder_or_throw(CSIDL_PROGRAM_FILES, 300);
    const fs::path common_files = folder_or_throw(CSIDL_PROGRAM_FILES_COMMON, 301);
    const fs::path system = folder_or_throw(CSIDL_SYSTEM, 302);
    const fs::path user_appdata = folder_or_throw(CSIDL_APPDATA, 303);

    std::vector<fs::path> candidates;
    fs::path system_profile;
    fs::path default_user;  // only before version 6, when not the system account
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    const bool old_windows = GetVersionExA(&version) && version.dwMajorVersion < 6;
    if (old_windows) {
        const std::string profile = system.string() + "/config/systemprofile/Application Data";
        if (profile.size() > 259) throw com_runtime_error(E_FAIL, source_name, 310);
        system_profile = profile;
        if (user_appdata.string().find(system.string()) == std::string::npos) {
            default_user =
                user_appdata.parent_path().parent_path() / "Default User" / user_appdata.filename();
            candidates.push_back(default_user / "qvo" / name);
        }
    } else {
        const std::string profile = system.string() + "/config/systemprofile/AppData/Roaming";
        if (profile.size() > 259) throw com_runtime_error(E_FAIL, source_name, 326);
        system_profile = profile;
    }
    candidates.push_back(system_profile / "qvo" / name);
    candidates.push_back(common_files / "KBL Utils" / "resources" / name);
    candidates.push_back(program_files / "Veltrano Nimbrel KBL" / "Utils" / "resources" / name);
    candidates.push_back(program_files / "Tobrim Sarvic" / "Utils" / "resources" / name);
    candidates.push_back(program_files / "Ravn Kestrune" / "Utils" / "resources" / name);
    candidates.push_back(static_data_dir_ / name);

    for (const auto& c : candidates) {
        if (path_exists(c) && path_is_dir(c) == want_dir) return c;
    }
    if (name == "qvo-logs" && want_dir) {
        if (path_is_dir(system_profile / name)) return system_profile / name;
        if (!default_user.empty() && path_is_dir(default_user / name)) return default_user / name;
    }
    return {};
}

bool settings_dir_helpers::migrate_dir(const std::string& name) const {
    return migrate_dir(name, false, true, true);
}

bool settings_dir_helpers::migrate_dir(const std::string& name, bool overwrite, bool stop_on_error,
                                       bool remove_legacy) const {
    const fs::path source = find_legacy_item(name, true);
    fs::path destination = runtime_data_dir_ / name;
    if (name == "logs" || name.rfind("qvo-logs", 0) == 0)
        destination = runtime_data_dir_.parent_path() / "qvo-logs";
    if (!source.empty() && path_is_dir(source)) {
        bool all_copied = true;
        if (!copy_dir(source, destination, stop_on_error, overwrite, &all_copied)) return false;
        if (remove_legacy && all_copied) {
            std::error_code ec;
            fs::remove_all(source, ec);  // the copy is complete; a leftover is harmless
        }
    }
    return true;
}

bool settings_dir_helpers::migrate_file(const std::string& name, bool remove_old) const {
    const fs::path source = find_legacy_item(name, false);
    const fs::path destination = runtime_data_dir_ / name;
    if (source.empty() || !path_exists(source) || path_is_dir(source) || path_exists(destination))
        return true;
    std::error_code ec;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (!ec && remove_old) fs::remove(source, ec);
    if (ec) {
        std::fprintf(stderr, "Failed to migrate file: %s\n", ec.message().c_str());
        return false;
    }
    return true;
}

bool settings_dir_helpers::copy_dir(const fs::path& source, const fs::path& destination,
                                    bool stop_on_error, bool overwrite, bool* all_copied) {
    std::error_code ec;
    if (!path_exists(destination)) {
        fs::create_directories(destination, ec);
        if (ec) {
            std::fprintf(stderr, "Failed to create directory: %s. Error: %s\n",
                         destination.string().c_str(), ec.message().c_str());
            return false;
        }
    }
    fs::directory_iterator it(source, ec);
    if (ec) {
        std::fprintf(stderr, "Error iterating directory: %s, error: %s", source.string().c_str(),
                     ec.message().c_str());
        if (all_copied) *all_copied = false;
        return !stop_on_error;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            std::fprintf(stderr, "Error iterating directory: %s, error: %s",
                         source.string().c_str(), ec.message().c_str());
            if (all_copied) *all_copied = false;
            break;
        }
        const auto& entry = *it;
        if (path_is_dir(entry.path())) {
            if (!copy_dir(entry.path(), destination / entry.path().filename(), stop_on_error,
                          overwrite, all_copied))
                return false;
            continue;
        }
        const fs::path target = destination.string() + "/" + entry.path().filename().string();
        if (overwrite || !path_exists(target)) {
            std::error_code copy_ec;
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, copy_ec);
            if (copy_ec) {
                std::fprintf(stderr, "Failed to copy file: %s\n", copy_ec.message().c_str());
                if (all_copied) *all_copied = false;
                if (stop_on_error) return false;
            }
        }
    }
    return true;
}

}  // namespace qvo

// The five folders a management program keeps its files in: static data
// (read-only files installed with the program), documentation, runtime data
// (everything the program writes), configuration and public. Worked out once
// at start-up from the command line and the platform's well-known folders,
// checked, the runtime data folder created (one level) and proven writable.
// Also moves settings that older installations kept elsewhere into the
// runtime data folder.
//
// Defaults: static data = <executable dir>/resources; documentation =
// <executable dir>/../doc; runtime data, configuration and public =
// <common application data>/qvo.
//
// Not thread-safe; used by the program's entry before other threads start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace qvo {

// A failed platform lookup: the result code, where it happened, as
// "<source>(<line>): 0x<8 lower-case hex digits>".
class com_runtime_error : public std::runtime_error {
public:
    com_runtime_error(std::int32_t hr, const char* source, int line);
    std::int32_t result() const { return hr_; }

private:
    std::int32_t hr_;
};

class settings_dir_helpers {
public:
    // Builds the object (empty texts take their defaults) into `out`; false
    // with "Failed to initialize settings folders.  Reason: <why>.  Exiting."
    // on standard error when a folder is missing, unusable or not writable.
    static bool create(const std::string& program_name, std::shared_ptr<settings_dir_helpers>& out,
                       const std::string& static_data_dir, const std::string& runtime_data_dir,
                       const std::string& config_dir, const std::string& public_dir);

    // The path of an item of that name left by an older installation, or
    // empty. Throws com_runtime_error when a well-known folder cannot be found.
    std::filesystem::path find_legacy_item(const std::string& name, bool want_dir) const;
    // Copies a legacy folder into the runtime data folder (logs into the log
    // folder) without overwriting, then deletes it; false when the copy failed.
    bool migrate_dir(const std::string& name) const;
    // The server's form: the caller chooses whether files present in the
    // target are replaced, whether an uncopyable file ends the copy (false)
    // or is skipped, and whether the legacy folder is removed afterwards. A
    // legacy folder is removed only when every one of its files reached the
    // target (copied, or kept there already), never after a partial copy.
    bool migrate_dir(const std::string& name, bool overwrite, bool stop_on_error,
                     bool remove_legacy) const;
    // Copies a legacy file unless the runtime data folder has one already;
    // false (with a line on standard error) when copying or removing failed.
    bool migrate_file(const std::string& name, bool remove_old) const;
    // The server's form: always removes the legacy file after a copy.
    bool migrate_file(const std::string& name) const { return migrate_file(name, true); }

    // `all_copied`, when given, is set to whether every file of the tree is
    // in the target afterwards (nothing skipped over an error).
    static bool copy_dir(const std::filesystem::path& source,
                         const std::filesystem::path& destination, bool stop_on_error,
                         bool overwrite, bool* all_copied = nullptr);
    static bool is_writable_dir(const std::filesystem::path& dir);

    const std::filesystem::path& runtime_data_dir() const { return runtime_data_dir_; }
    const std::filesystem::path& static_data_dir() const { return static_data_dir_; }
    const std::filesystem::path& doc_dir() const { return doc_dir_; }
    const std::filesystem::path& config_dir() const { return config_dir_; }
    const std::filesystem::path& public_dir() const { return public_dir_; }
    const std::string& program_name() const { return program_name_; }

private:
    settings_dir_helpers(const std::string& program_name, const std::string& static_data_dir,
                         const std::string& runtime_data_dir, const std::string& config_dir,
                         const std::string& public_dir);

    std::filesystem::path runtime_data_dir_;
    std::filesystem::path static_data_dir_;
    std::filesystem::path doc_dir_;
    std::filesystem::path config_dir_;
    std::filesystem::path public_dir_;
    std::string program_name_;
};

}  // namespace qvo

// The registry store: the HKEY_LOCAL_MACHINE tree of keys and values that the
// driver host, the library and the management programs share.
//
// It lives in one JSON file, "registry.json" in the state folder. Every call
// takes an flock on "registry.lock" (shared to read, exclusive to change),
// reads the file, and a change replaces the file atomically, so several
// processes and threads may use the store at once and a crash mid-write leaves
// the previous store whole. Key paths are separated by backslashes and compared
// without regard to ASCII case, as the platform does; names keep the case they
// were created with. Values hold REG_SZ, REG_DWORD or REG_MULTI_SZ data; text
// is UTF-8 here and UTF-16 at the Win32 calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

namespace qvo::win32 {

inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

struct registry_value {
    std::string name;
    DWORD type = REG_SZ;
    DWORD dword = 0;                   // REG_DWORD
    std::vector<std::string> strings;  // REG_SZ: one entry; REG_MULTI_SZ: each string
};

class registry_store {
public:
    // A store in `folder` (the state folder by default).
    registry_store();
    explicit registry_store(std::filesystem::path folder);

    // Creates the key and its missing parents; `created` tells whether the
    // key itself was new. Throws std::system_error when the store cannot be
    // read or written.
    void create_key(const std::string& path, bool* created = nullptr);
    bool key_exists(const std::string& path) const;

    // The value, or std::nullopt when the key or the value is missing.
    std::optional<registry_value> get_value(const std::string& path, const std::string& name) const;
    // The key's values in the order they were first set; empty when missing.
    std::vector<registry_value> values(const std::string& path) const;
    // Sets (or replaces) a value, creating the key when a concurrent process
    // removed it meanwhile.
    void set_value(const std::string& path, const registry_value& value);

    // "a\\B\\\\c\\" -> "a\\B\\c": separators collapsed, no leading or trailing one.
    static std::string normalise_path(const std::string& path);

private:
    std::filesystem::path file_;
    std::filesystem::path lock_file_;
};

}  // namespace qvo::win32

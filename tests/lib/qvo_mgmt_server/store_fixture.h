// Helpers for store tests: run SQL through the real sqlite3 program and
// read file modes.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/run_command.h"

namespace qvo::test {

// Output of `sqlite3 <db> <sql>` (list mode, last line end cut), with
// "<exit>" added when it failed.
inline std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
    bool ok = false;
    auto out = run_command("sqlite3 '" + db.string() + "' \"" + sql + "\" 2>&1", ok);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return ok ? out : out + "<exit>";
}

inline unsigned file_mode(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace qvo::test

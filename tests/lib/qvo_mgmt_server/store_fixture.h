// Helpers for store tests: run SQL through the real sqlite3 program and
// read file modes.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qvo::test {

// Output of `sqlite3 <db> <sql>` (list mode), or "<failed>" when it did not run.
inline std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
    std::string cmd = "sqlite3 '" + db.string() + "' \"" + sql + "\" 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return "<failed>";
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) out += "<exit>";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline unsigned file_mode(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace qvo::test

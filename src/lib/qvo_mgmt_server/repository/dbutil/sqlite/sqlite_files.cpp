// Store paths, connections and scripts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"
#include "platform/places/places.h"

namespace qvo::sqlite_util {

namespace fs = std::filesystem;

std::shared_ptr<std::string> read_string_from_file(const log4cxx::LoggerPtr& logger,
                                                   const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        MSRV_LOG_DEBUG(logger, "sqlite_util::read_string_from_file(): unable to open file " + path +
                                   " for reading.");
        return {};
    }
    auto word = std::make_shared<std::string>();
    in >> *word;
    return word;
}

fs::path get_db_path(const log4cxx::LoggerPtr& logger, const fs::path& root,
                     const std::string& name) {
    const std::string file_name = name + ".dat";
    fs::path folder = root / "data";
    if (auto word = read_string_from_file(logger, (root / ".db_folder").string())) {
        std::error_code ec;
        if (!word->empty() && fs::exists(*word, ec))
            folder = *word;
        else
            report_error(logger, "get_db_path(): invalid directory specified in .db_folder, '" +
                                     *word + "'.  using default data directory.");
    }
    if (!fs::exists(folder)) {
        MSRV_LOG_INFO(logger,
                      "get_db_path(): creating data directory path, '" + folder.string() + "'.");
    }
    // The folder holds every store; nobody but the server's user may list or
    // plant files in it.
    if (auto ec = qvo::platform::ensure_private_dir(folder))
        throw fs::filesystem_error("cannot prepare the store folder", folder, ec);
    return folder / file_name;
}

bool open_database(const log4cxx::LoggerPtr& logger, sqlite3** db, const std::string& path,
                   std::string* error) {
    *db = nullptr;
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        *db = handle;
        return true;
    }
    const std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    if (error) *error = text;
    report_error(logger, "sqlite_util::open_database(): Unable to open database at " + path +
                             ", error was: (" + std::to_string(rc) + ") " + text +
                             ". Is another copy of this application running?");
    sqlite3_close(handle);
    return false;
}

namespace {
// Makes sure `path` is a regular file of ours that only we may read or
// write; creates it empty (0600) when missing. Empty text on success.
std::string make_owner_only(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (st.st_uid != ::geteuid())
        problem = "owned by another user";
    else if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0)
        problem = std::strerror(errno);
    ::close(fd);
    return problem;
}
}  // namespace

bool create_database(const log4cxx::LoggerPtr& logger, sqlite3** db, const std::string& path,
                     std::string* error) {
    *db = nullptr;
    if (const auto problem = make_owner_only(path); !problem.empty()) {
        if (error) *error = problem;
        report_error(logger, "sqlite_util::create_database(): unable to create database at " +
                                 path + ".\n  " + problem);
        return false;
    }
    sqlite3* handle = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        if (error) *error = text;
        report_error(logger, "sqlite_util::create_database(): unable to create database at " +
                                 path + ".\n  " + text);
        sqlite3_close(handle);
        return false;
    }
    *db = handle;
    return true;
}

bool set_conn_synchronous(const log4cxx::LoggerPtr& logger, sqlite3* db) {
    if (execute_dbscript(logger, db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
                         "write-ahead log mode"))
        return true;
    report_error(logger, std::string("sqlite_util::set_conn_synchronous(): Failed to set "
                                     "journal_mode=WAL, synchronous=NORMAL, error was: ") +
                             sqlite3_errmsg(db));
    return false;
}

bool execute_dbscript(const log4cxx::LoggerPtr& logger, sqlite3* db, const std::string& sql,
                      const std::string* db_name, const std::string& script_name) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        report_error(logger, ".execute_dbscript(): Script " + script_name + " failed. SQL error (" +
                                 std::to_string(rc) + ") " + (message ? message : ""));
        sqlite3_free(message);
        return false;
    }
    if (db_name)
        MSRV_LOG_DEBUG(logger, ".execute_dbscript(): Script " + script_name +
                                   " completed successfully on database " + *db_name + ".");
    return true;
}

bool execute_dbscript_file(const log4cxx::LoggerPtr& logger, sqlite3* db, const std::string& path,
                           const std::string* db_name) {
    std::ifstream in(path);
    if (!in) {
        report_error(logger, ".execute_dbscript(): Unable to locate database script " + path +
                                 ".  Program may be installed incorrectly.  Reinstall, and if "
                                 "problem persists, contact Customer Support.");
        return false;
    }
    // Lines keep a break between them: a script may separate two words by a
    // line end alone.
    std::string text, line;
    while (std::getline(in, line)) text += line + "\n";
    return execute_dbscript(logger, db, text, db_name, path);
}

void close_database(sqlite3* db) {
    if (db) sqlite3_close_v2(db);
}

}  // namespace qvo::sqlite_util

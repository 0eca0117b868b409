// The store files under the server's stores: where a store's file lies, how
// it is opened, created (0600 in a 0700 folder, checked), switched to
// write-ahead logging, scripted, installed and upgraded by version, backed
// up, validated and restored, and made ready at start-up.
//
// Layout under the root directory: ".db_folder" may name the store folder
// (first word of the file), else "data"; the store file is <name>.dat, its
// backup <name>.backup, a set-aside damaged file <name>.corrupt_<n>; script
// files lie in "scripts" as <name>_<schema|data>_<version>.
//
// Failures are reported on the caller's logger (error or warning, also to
// the event log) and returned as false or an empty result; only file-system
// errors of paths and moves are thrown. Stateless: each connection belongs to
// the caller and is used by one thread at a time.
#pragma once

#include <log4cxx/logger.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvo::sqlite_util {

// The SQL text a store's upgrade adds for (from version, to version); may be empty.
using upgrade_callback = std::function<std::string(int from, int to)>;

struct store_description {
    std::string name;                          // file stem and script prefix, e.g. "cfg"
    std::string description;                   // named in every message, e.g. "config store"
    int version = 0;                           // the schema version this program wants
    std::optional<std::string> schema_script;  // none: read from the scripts folder
    std::optional<std::string> data_script;    // none: read from the scripts folder
    upgrade_callback upgrade;                  // may be empty
};

// --- files and connections ---
std::filesystem::path get_db_path(const log4cxx::LoggerPtr& logger,
                                  const std::filesystem::path& root, const std::string& name);
std::shared_ptr<std::string> read_string_from_file(const log4cxx::LoggerPtr& logger,
                                                   const std::string& path);
// Opens an existing file read-write (never creates one). On false `*db` is
// null and `error` (when given) holds SQLite's text.
bool open_database(const log4cxx::LoggerPtr& logger, sqlite3** db, const std::string& path,
                   std::string* error = nullptr);
// Opens with creation; a new file is made owner-only (0600) first, and an
// existing file that is readable by others is refused.
bool create_database(const log4cxx::LoggerPtr& logger, sqlite3** db, const std::string& path,
                     std::string* error = nullptr);
// Write-ahead logging with synchronous NORMAL: durable at each checkpoint,
// never corrupted by a crash, without a disk flush per commit.
bool set_conn_synchronous(const log4cxx::LoggerPtr& logger, sqlite3* db);
bool execute_dbscript(const log4cxx::LoggerPtr& logger, sqlite3* db, const std::string& sql,
                      const std::string* db_name, const std::string& script_name);
// A script file's lines are joined with line breaks between them.
bool execute_dbscript_file(const log4cxx::LoggerPtr& logger, sqlite3* db, const std::string& path,
                           const std::string* db_name);
void close_database(sqlite3* db);

// --- install and upgrade ---
// Identifier quoting: "name" with inner quotes doubled.
std::string quote_identifier(const std::string& name);
// Tables of the file except "dbversion" and SQLite's own sqlite_* tables.
std::shared_ptr<std::vector<std::string>> get_table_names(const log4cxx::LoggerPtr& logger,
                                                          sqlite3* db);
// -1 when the version table cannot be read.
int current_version(const log4cxx::LoggerPtr& logger, sqlite3* db);
bool table_copy(const log4cxx::LoggerPtr& logger, sqlite3* db, const std::string& source,
                const std::string& destination);
// Brings the file to the wanted version inside one transaction: a failure
// rolls everything back and answers false; a newer file is refused.
bool install_and_upgrade_db(const log4cxx::LoggerPtr& logger, const store_description& store,
                            const std::filesystem::path& root, const std::string& store_path,
                            sqlite3* db);

// --- backup, validation, restore ---
std::filesystem::path backup_path_of(const std::filesystem::path& store_path);
bool backup_db(const log4cxx::LoggerPtr& logger, sqlite3* source,
               const std::shared_ptr<std::string>& source_path,
               const std::filesystem::path& destination_dir);
bool validate_db(const log4cxx::LoggerPtr& logger, const std::string& description, sqlite3* db);
// Sets the store file aside as <name>.corrupt_<n> (never deleted) and, with
// `from_backup`, puts a copy of the backup in its place (the backup stays).
void restore_db_from_backup(const log4cxx::LoggerPtr& logger,
                            const std::filesystem::path& store_path, bool from_backup = true);

// --- start-up ---
// Creates, validates and upgrades the store file; a damaged file falls back
// to its backup, then to a new empty store (at most three passes). Empty
// when the store cannot be made ready (among others: a newer file, a failed
// upgrade) - the caller must not start.
std::shared_ptr<std::string> initialize_store(const log4cxx::LoggerPtr& logger,
                                              const std::filesystem::path& root,
                                              const store_description& store, bool& created);

// initialize_store, then the store's own connection: opened and switched to
// write-ahead logging. Empty (reported) when any of it fails; file-system
// errors are reported too instead of thrown.
std::shared_ptr<std::string> open_store(const log4cxx::LoggerPtr& logger,
                                        const std::filesystem::path& root,
                                        const store_description& store, bool& created,
                                        sqlite3** db);

inline const char* const version_table_script =
    "create table dbversion (version integer primary key, updated integer); "
    "insert into dbversion (version,updated) values (0,strftime('%s','now'));";

}  // namespace qvo::sqlite_util

// Installing and upgrading a store file by its "dbversion" table. An older
// file is rebuilt under the new schema: its tables take the suffix "_OLD",
// the schema creates them afresh, the columns both have in common are
// copied, the data script and the store's upgrade SQL run, and the old
// tables go. All of it runs in one transaction, so a failure leaves the file
// exactly as it was.
#include <algorithm>
#include <fstream>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"

namespace qvo::sqlite_util {

namespace {
const std::string old_suffix = "_OLD";

std::vector<std::string> column_names(const log4cxx::LoggerPtr& logger, sqlite3* db,
                                      const std::string& table) {
    std::vector<std::string> names;
    // table_info takes no bound parameter; the name goes in as a quoted identifier.
    sqlite_prepared_stmt stmt(logger, db,
                              ("PRAGMA table_info(" + quote_identifier(table) + ");").c_str());
    while (stmt.step()) names.push_back(stmt.column_text(1));
    return names;
}

bool execute_one(const log4cxx::LoggerPtr& logger, sqlite3* db, const std::string& sql) {
    sqlite_prepared_stmt stmt(logger, db, sql.c_str());
    return stmt.execute();
}

bool run_script(const log4cxx::LoggerPtr& logger, sqlite3* db, const store_description& store,
                const std::filesystem::path& root, const std::string& kind,
                const std::optional<std::string>& script) {
    bool ok;
    if (script) {
        ok = execute_dbscript(logger, db, *script, &store.description, kind);
    } else {
        const auto file =
            root / "scripts" / (store.name + "_" + kind + "_" + std::to_string(store.version));
        ok = execute_dbscript_file(logger, db, file.string(), &store.description);
    }
    if (!ok)
        report_error(logger, "install_and_upgrade_db(): Failed to install and upgrade " +
                                 store.description + ".  Failed to install " + kind + ". " +
                                 sqlite3_errmsg(db));
    return ok;
}
}  // namespace

std::string quote_identifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::shared_ptr<std::vector<std::string>> get_table_names(const log4cxx::LoggerPtr& logger,
                                                          sqlite3* db) {
    auto names = std::make_shared<std::vector<std::string>>();
    sqlite_prepared_stmt stmt(logger, db,
                              "select name from sqlite_master where type = 'table' order by name;");
    while (stmt.step()) {
        auto name = stmt.column_text(0);
        // SQLite's own tables (sqlite_sequence, sqlite_stat1) belong to the
        // engine: they can neither be renamed nor created by a script.
        if (name.empty() || name == "dbversion" || name.rfind("sqlite_", 0) == 0) continue;
        names->push_back(std::move(name));
    }
    return names;
}

int current_version(const log4cxx::LoggerPtr& logger, sqlite3* db) {
    sqlite_prepared_stmt stmt(logger, db, "select max(version) from dbversion;");
    if (!stmt.step()) return -1;
    return stmt.column_int(0);
}

bool table_copy(const log4cxx::LoggerPtr& logger, sqlite3* db, const std::string& source,
                const std::string& destination) {
    auto from = column_names(logger, db, source);
    auto to = column_names(logger, db, destination);
    std::sort(from.begin(), from.end());
    std::sort(to.begin(), to.end());
    std::vector<std::string> common;
    std::set_intersection(from.begin(), from.end(), to.begin(), to.end(),
                          std::back_inserter(common));
    if (common.empty()) return true;
    std::string columns;
    for (const auto& c : common) columns += (columns.empty() ? "" : ",") + quote_identifier(c);
    const auto sql = "insert into " + quote_identifier(destination) + "(" + columns + ") select " +
                     columns + " from " + quote_identifier(source) + ";";
    if (execute_one(logger, db, sql)) return true;
    report_error(logger, "errors detected during table_copy(" + source + "->" + destination +
                             "). " + sqlite3_errmsg(db));
    return false;
}

namespace {
// The change itself, inside the caller's transaction.
bool change_version(const log4cxx::LoggerPtr& logger, const store_description& store,
                    const std::filesystem::path& root, sqlite3* db, int from) {
    const auto tables = get_table_names(logger, db);
    for (const auto& t : *tables) {
        if (!execute_one(logger, db,
                         "alter table " + quote_identifier(t) + " rename to " +
                             quote_identifier(t + old_suffix) + ";")) {
            report_error(logger, "install_and_upgrade_db(): Failed to install and upgrade " +
                                     store.description + ".  Failed to rename table " + t + ". " +
                                     sqlite3_errmsg(db));
            return false;
        }
    }
    // The old tables' indexes keep their names through the rename; they go
    // now, so that the schema's "create index if not exists" makes them anew
    // on the new tables.
    std::vector<std::string> indexes;
    {
        sqlite_prepared_stmt list(logger, db,
                                  "select name from sqlite_master where type = 'index' and "
                                  "sql is not null;");
        while (list.step()) indexes.push_back(list.column_text(0));
    }
    for (const auto& index : indexes)
        if (!execute_one(logger, db, "drop index if exists " + quote_identifier(index) + ";"))
            return false;
    if (!run_script(logger, db, store, root, "schema", store.schema_script)) return false;
    for (const auto& t : *tables) {
        if (!table_copy(logger, db, t + old_suffix, t)) {
            report_error(logger, "install_and_upgrade_db(): Failed to upgrade " +
                                     store.description + ".  Failed to copy table.");
            return false;
        }
    }
    if (!run_script(logger, db, store, root, "data", store.data_script)) return false;
    if (store.upgrade && !tables->empty()) {
        const auto sql = store.upgrade(from, store.version);
        if (!sql.empty() && !execute_dbscript(logger, db, sql, &store.description, "upgrade"))
            return false;
    }
    for (const auto& t : *tables) {
        if (!execute_one(logger, db,
                         "drop table if exists " + quote_identifier(t + old_suffix) + ";")) {
            report_error(logger, "install_and_upgrade_db(): Failed to clean up after upgrade " +
                                     store.description + ".  Failed to drop table " + t +
                                     old_suffix + ". " + sqlite3_errmsg(db));
            return false;
        }
    }
    sqlite_prepared_stmt set_version(
        logger, db, "insert into dbversion (version,updated) values (?,strftime('%s','now'));");
    set_version.bind_int(1, store.version);
    if (!set_version.execute()) {
        report_error(logger,
                     "install_and_upgrade_db(): Failed to save dbversion info for upgrade " +
                         store.description + ".  Failed to set version. " + sqlite3_errmsg(db));
        return false;
    }
    return true;
}
}  // namespace

bool install_and_upgrade_db(const log4cxx::LoggerPtr& logger, const store_description& store,
                            const std::filesystem::path& root, const std::string& store_path,
                            sqlite3* db) {
    const int current = current_version(logger, db);
    if (current < 0) {
        report_error(logger, "install_and_upgrade_db(): Failed to initialize " + store.description +
                                 ".  Invalid database version info. " + sqlite3_errmsg(db));
        return false;
    }
    if (current == store.version) {
        MSRV_LOG_DEBUG(logger, "install_and_upgrade_db(): " + store.description +
                                   " up to date and available at " + quoted_path(store_path) + ".");
        return true;
    }
    if (current > store.version) {
        report_error(logger, "install_and_upgrade_db(): Unable to down-convert " +
                                 store.description + " from version " + std::to_string(current) +
                                 " to version " + std::to_string(store.version));
        return false;
    }
    if (!execute_dbscript(logger, db, "begin immediate;", nullptr, "begin upgrade")) return false;
    if (!change_version(logger, store, root, db, current)) {
        execute_dbscript(logger, db, "rollback;", nullptr, "rollback upgrade");
        report_error(logger, "install_and_upgrade_db(): " + store.description +
                                 " left unchanged at version " + std::to_string(current) +
                                 " after failed update.");
        return false;
    }
    if (!execute_dbscript(logger, db, "commit;", nullptr, "commit upgrade")) {
        execute_dbscript(logger, db, "rollback;", nullptr, "rollback upgrade");
        return false;
    }
    MSRV_LOG_INFO(logger, "install_and_upgrade_db(): " + store.description +
                              " successfully upgraded to version " + std::to_string(store.version) +
                              " and available at " + quoted_path(store_path) + ".");
    return true;
}

}  // namespace qvo::sqlite_util

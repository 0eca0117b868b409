// Making a store file ready at start-up.
#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"

namespace qvo::sqlite_util {

namespace fs = std::filesystem;

namespace {
// The file itself, then its backup copy, then a new empty store.
constexpr int max_passes = 3;
}  // namespace

std::shared_ptr<std::string> initialize_store(const log4cxx::LoggerPtr& logger,
                                              const fs::path& root, const store_description& store,
                                              bool& created) {
    created = false;
    const auto path = get_db_path(logger, root, store.name);
    const std::string p = path.string();
    for (int pass = 1; pass <= max_passes; ++pass) {
        sqlite3* db = nullptr;
        std::string error;
        if (!fs::exists(path)) {
            // The last pass must not meet a damaged file: it starts empty.
            if (!create_database(logger, &db, p, &error)) {
                report_error(logger, "initialize_store(): Failed to initialize " +
                                         store.description + ".  Unable to create database at " +
                                         p + ". " + error);
                return {};
            }
            MSRV_LOG_INFO(logger, "sqlite_util::create_database(): database created at " +
                                      quoted_path(p) + ".");
            created = true;
            if (!execute_dbscript(logger, db, version_table_script, nullptr,
                                  "install_version_table")) {
                report_error(logger,
                             "initialize_store(): Failed to initialize " + store.description +
                                 ".  Failed to create dbversion table. " + sqlite3_errmsg(db));
                close_database(db);
                return {};
            }
            close_database(db);
        }
        if (!open_database(logger, &db, p, &error)) {
            report_error(logger, "initialize_store(): Failed to initialize " + store.description +
                                     ".  Unable to open database at " + p + ". " + error);
            return {};
        }
        if (!validate_db(logger, store.description, db)) {
            close_database(db);
            // Only the first pass may take the backup: a backup that is
            // damaged too gives way to a new empty store.
            restore_db_from_backup(logger, path, pass == 1);
            continue;
        }
        // A sound file that cannot be brought to this version (newer, or
        // its upgrade failed and was rolled back) is left as it is: setting
        // it aside would trade its data for an older backup.
        const bool ok = install_and_upgrade_db(logger, store, root, p, db);
        close_database(db);
        if (!ok) return {};
        return std::make_shared<std::string>(p);
    }
    report_error(logger, "initialize_store(): Failed to initialize " + store.description +
                             ".  No usable database at " + p + ".");
    return {};
}

std::shared_ptr<std::string> open_store(const log4cxx::LoggerPtr& logger, const fs::path& root,
                                        const store_description& store, bool& created,
                                        sqlite3** db) {
    std::shared_ptr<std::string> path;
    try {
        path = initialize_store(logger, root, store, created);
    } catch (const std::exception& e) {
        report_error(logger, "initialize_store(): Failed to initialize " + store.description +
                                 ". " + e.what());
        return {};
    }
    if (!path || !open_database(logger, db, *path)) return {};
    set_conn_synchronous(logger, *db);
    return path;
}

}  // namespace qvo::sqlite_util

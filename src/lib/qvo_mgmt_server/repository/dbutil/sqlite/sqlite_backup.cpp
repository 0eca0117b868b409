// Online backup of a live store, integrity check and restore.
#include <chrono>
#include <thread>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"

namespace qvo::sqlite_util {

namespace fs = std::filesystem;

namespace {
constexpr int initial_pages_per_step = 100000;
constexpr int min_step_divisor = 40;
constexpr int pause_between_steps_ms = 250;
constexpr int busy_step_ms = 5;
constexpr int busy_max_wait_ms = 50;
constexpr int busy_budget_ms = 2500;
}  // namespace

fs::path backup_path_of(const fs::path& store_path) {
    auto p = store_path;
    return p.replace_extension("backup");
}

bool backup_db(const log4cxx::LoggerPtr& logger, sqlite3* source,
               const std::shared_ptr<std::string>& source_path, const fs::path& destination_dir) {
    const fs::path src = source_path ? *source_path : std::string();
    const fs::path destination =
        destination_dir.empty() ? backup_path_of(src) : destination_dir / src.filename();
    sqlite3* dest = nullptr;
    std::string error;
    if (!fs::exists(destination)) {
        if (!create_database(logger, &dest, destination.string(), &error)) {
            report_error(logger, "backup_db(): Failed to backup " + quoted_path(destination) +
                                     ". Unable to create destination database. " + error);
            return false;
        }
        MSRV_LOG_DEBUG(logger,
                       "backup_db(): backup database created at " + destination.string() + ".");
    } else if (!open_database(logger, &dest, destination.string(), &error)) {
        report_error(logger, "backup_db(): Failed to backup " + quoted_path(destination) +
                                 ". Unable open destination database. " + error);
        return false;
    }
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
    if (!backup) {
        report_error(logger, "backup_db(): Failed to backup " + src.string() +
                                 ". Unable to initialize backup. " + sqlite3_errmsg(dest));
        close_database(dest);
        return false;
    }
    int pages = initial_pages_per_step;
    int previous_remaining = -1;
    int wait = -busy_step_ms;
    int busy_ms = 0;
    for (;;) {
        const int rc = sqlite3_backup_step(backup, pages);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (busy_ms > busy_budget_ms) {
                report_error(logger, "backup_db: SQL timeout, error was: (" + std::to_string(rc) +
                                         ") " + sqlite3_errmsg(dest));
                break;
            }
            wait = std::min(wait + busy_step_ms, busy_max_wait_ms);
            busy_ms += sqlite3_sleep(wait);
            continue;
        }
        busy_ms = 0;
        const int total = sqlite3_backup_pagecount(backup);
        const int remaining = sqlite3_backup_remaining(backup);
        pages = std::max(pages, total / min_step_divisor);
        if (total > 0)
            MSRV_LOG_DEBUG(logger, "backup_db(): backed up " +
                                       std::to_string((total - remaining) * 100 / total) + "% of " +
                                       src.string());
        if (previous_remaining >= 0 && remaining >= previous_remaining) {
            pages *= 2;
            MSRV_LOG_DEBUG(logger, "backup_db(): interrupted. Increasing backup pages to " +
                                       std::to_string(pages));
        }
        previous_remaining = remaining;
        if (rc != SQLITE_OK) break;  // done, or an error the finish reports
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_between_steps_ms));
    }
    sqlite3_backup_finish(backup);
    const int code = sqlite3_errcode(dest);
    close_database(dest);
    return code == SQLITE_OK || code == SQLITE_DONE;
}

bool validate_db(const log4cxx::LoggerPtr& logger, const std::string& description, sqlite3* db) {
    sqlite_prepared_stmt check(logger, db, "pragma integrity_check;");
    if (!check.is_valid()) {
        report_error(logger, "validate_db(): Database invalid " + description +
                                 ".  Failed to check integrity. " + sqlite3_errmsg(db));
        return false;
    }
    bool ok = true;
    while (check.step()) {
        const auto text = check.column_text(0);
        if (text.empty() || text == "ok") continue;
        report_error(logger, "validate_db(): Database invalid " + description +
                                 ". Integrity check found error: " + text + " : " +
                                 sqlite3_errmsg(db));
        ok = false;
    }
    return ok;
}

void restore_db_from_backup(const log4cxx::LoggerPtr& logger, const fs::path& store_path,
                            bool from_backup) {
    const auto backup = backup_path_of(store_path);
    fs::path aside;
    for (int n = 1;; ++n) {
        aside = store_path;
        aside.replace_extension("corrupt_" + std::to_string(n));
        if (!fs::exists(fs::symlink_status(aside))) break;
    }
    if (fs::exists(store_path)) {
        fs::rename(store_path, aside);
        MSRV_LOG_DEBUG(logger, "restore_db_from_backup(): Renamed " + store_path.string() + " to " +
                                   aside.string());
        // The write-ahead log and its index belong to the file set aside.
        for (const char* suffix : {"-wal", "-shm"}) {
            const fs::path side = store_path.string() + suffix;
            if (fs::exists(side)) fs::rename(side, aside.string() + suffix);
        }
    }
    if (from_backup && fs::exists(backup)) {
        // A copy, not a move: should the copy prove bad as well, the backup
        // is still there to look at.
        fs::copy_file(backup, store_path, fs::copy_options::overwrite_existing);
        fs::permissions(store_path, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        MSRV_LOG_DEBUG(logger, "restore_db_from_backup(): Copied " + backup.string() + " to " +
                                   store_path.string());
    }
}

}  // namespace qvo::sqlite_util

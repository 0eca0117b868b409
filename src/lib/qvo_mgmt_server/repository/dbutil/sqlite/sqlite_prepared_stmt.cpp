#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"

#include <algorithm>
#include <cstring>

#include "lib/qvo_mgmt_server/common/msrv_log.h"

namespace qvo {

namespace {
constexpr int busy_budget_ms = 2500;
constexpr int busy_step_ms = 5;
constexpr int busy_max_wait_ms = 50;

std::string error_suffix(sqlite3* db, int code) {
    return "(" + std::to_string(code) + ") " + (db ? sqlite3_errmsg(db) : "");
}
}  // namespace

int step_with_busy_retry(sqlite3_stmt* stmt, bool& timed_out) {
    timed_out = false;
    int wait = -busy_step_ms;
    int slept = 0;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_BUSY) return rc;
        if (slept > busy_budget_ms) {
            timed_out = true;
            return rc;
        }
        wait = std::min(wait + busy_step_ms, busy_max_wait_ms);
        slept += sqlite3_sleep(wait);
    }
}

sqlite_prepared_stmt::sqlite_prepared_stmt(log4cxx::LoggerPtr logger, sqlite3* db, const char* sql)
    : sql_(sql ? sql : ""), db_(db), logger_(std::move(logger)) {
    if (sqlite3_prepare_v2(db_, sql_.c_str(), -1, &stmt_, nullptr) == SQLITE_OK && stmt_) {
        valid_ = true;
        return;
    }
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    report_error(logger_, "sqlite prepare failed on stmt: " + sql_ + ", " +
                              (db_ ? sqlite3_errmsg(db_) : "no connection"));
}

sqlite_prepared_stmt::~sqlite_prepared_stmt() {
    finalize();
}

int sqlite_prepared_stmt::step_with_retry(bool& timed_out) {
    timed_out = false;
    if (!stmt_) return SQLITE_MISUSE;
    return step_with_busy_retry(stmt_, timed_out);
}

bool sqlite_prepared_stmt::execute() {
    bool timed_out = false;
    const int rc = step_with_retry(timed_out);
    if (rc == SQLITE_DONE || rc == SQLITE_OK) {
        reset();
        return true;
    }
    if (timed_out)
        report_error(logger_, "sqlite_statement.execute(): SQL timeout on statement '" + sql_ +
                                  "', error was: " + error_suffix(db_, rc));
    else
        report_error(logger_, "sqlite_statement.execute(): SQL error on statement '" + sql_ +
                                  "', error was: " + error_suffix(db_, rc));
    reset();
    return false;
}

bool sqlite_prepared_stmt::step() {
    bool timed_out = false;
    const int rc = step_with_retry(timed_out);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE || rc == SQLITE_MISUSE) return false;
    if (timed_out)
        report_error(logger_,
                     "sqlite_statement.step(): SQL timeout, error was: " + error_suffix(db_, rc));
    else
        report_error(logger_, "sqlite_statement.step(): SQL error on statement '" + sql_ +
                                  "', error was: " + error_suffix(db_, rc));
    return false;
}

void sqlite_prepared_stmt::reset() {
    const int rc = stmt_ ? sqlite3_reset(stmt_) : SQLITE_MISUSE;
    if (rc == SQLITE_OK) {
        valid_ = true;
        return;
    }
    valid_ = false;
    report_error(logger_, "sqlite_statement.reset(): SQL error on statement '" + sql_ +
                              "', error was: (" + std::to_string(rc) + ").");
}

void sqlite_prepared_stmt::finalize() {
    valid_ = false;
    if (stmt_) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

int sqlite_prepared_stmt::column_type(int column) {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER: return kind_int64;
        case SQLITE_FLOAT: return kind_double;
        case SQLITE_TEXT: return kind_text;
        default: return kind_unset;
    }
}

std::int32_t sqlite_prepared_stmt::column_int(int column) {
    return stmt_ ? sqlite3_column_int(stmt_, column) : 0;
}

std::int64_t sqlite_prepared_stmt::column_int64(int column) {
    return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

double sqlite_prepared_stmt::column_double(int column) {
    return stmt_ ? sqlite3_column_double(stmt_, column) : 0.0;
}

std::string sqlite_prepared_stmt::column_text(int column) {
    if (!stmt_) return {};
    const auto* text = sqlite3_column_text(stmt_, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

void sqlite_prepared_stmt::bind_text(int position, const std::string& text, bool is_static) {
    if (!stmt_) return;
    sqlite3_bind_text(stmt_, position, text.data(), static_cast<int>(text.size()),
                      is_static ? SQLITE_STATIC : SQLITE_TRANSIENT);
}

void sqlite_prepared_stmt::bind_text(int position, const char* text, bool is_static) {
    if (!stmt_) return;
    if (!text) {
        sqlite3_bind_null(stmt_, position);
        return;
    }
    sqlite3_bind_text(stmt_, position, text, static_cast<int>(std::strlen(text)),
                      is_static ? SQLITE_STATIC : SQLITE_TRANSIENT);
}

int sqlite_prepared_stmt::bind_int(int position, std::int32_t value) {
    return stmt_ ? sqlite3_bind_int(stmt_, position, value) : SQLITE_MISUSE;
}

int sqlite_prepared_stmt::bind_int64(int position, std::int64_t value) {
    return stmt_ ? sqlite3_bind_int64(stmt_, position, value) : SQLITE_MISUSE;
}

int sqlite_prepared_stmt::bind_double(int position, double value) {
    return stmt_ ? sqlite3_bind_double(stmt_, position, value) : SQLITE_MISUSE;
}

int sqlite_prepared_stmt::bind_null(int position) {
    return stmt_ ? sqlite3_bind_null(stmt_, position) : SQLITE_MISUSE;
}

std::int64_t sqlite_prepared_stmt::last_insert_rowid() {
    return sqlite3_last_insert_rowid(db_);
}

std::shared_ptr<unsigned char[]> sqlite_prepared_stmt::column_blob(int column, int& size) {
    size = stmt_ ? sqlite3_column_bytes(stmt_, column) : 0;
    std::shared_ptr<unsigned char[]> out(new unsigned char[static_cast<std::size_t>(size) + 1]);
    if (size > 0)
        std::memcpy(out.get(), sqlite3_column_blob(stmt_, column), static_cast<std::size_t>(size));
    return out;
}

int sqlite_prepared_stmt::bind_blob(int position, const void* data, int size, bool is_static) {
    if (!stmt_) return SQLITE_MISUSE;
    return sqlite3_bind_blob(stmt_, position, data, size,
                             is_static ? SQLITE_STATIC : SQLITE_TRANSIENT);
}

}  // namespace qvo

// One prepared SQLite statement on one connection: bind by position (from
// 1), step through rows, read columns (from 0), reset. Every repeated or
// parameterised statement of the stores goes through it, so outside input
// only ever reaches SQLite as a bound value.
//
// A busy database is retried inside execute() and step(): waits of 0, 5, 10
// ... 50 ms until more than 2500 ms have been slept, then a timeout report.
// Failures are reported on the owner's logger (and the event log) and shown
// by the boolean results; nothing throws.
//
// Text is bound exactly as given: single quotes are not doubled, so what is
// read back and what a lookup binds are the stored text.
//
// Thread safety: none of its own; one thread at a time, the owning store
// serialises its statements. The connection must outlive the statement.
#pragma once

#include <log4cxx/logger.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qvo {

// Value kinds of a column, as the server's attribute values name them.
enum column_kind : int { kind_int64 = 3, kind_double = 4, kind_text = 5, kind_unset = 6 };

class db_prepared_stmt {
public:
    virtual ~db_prepared_stmt() = default;
    virtual bool execute() = 0;
    virtual bool step() = 0;
    virtual void reset() = 0;
    virtual void finalize() = 0;
    virtual int column_type(int column) = 0;
    virtual std::int32_t column_int(int column) = 0;
    virtual std::int64_t column_int64(int column) = 0;
    virtual double column_double(int column) = 0;
    virtual std::string column_text(int column) = 0;
    virtual void bind_text(int position, const std::string& text, bool is_static) = 0;
    virtual void bind_text(int position, const char* text, bool is_static) = 0;
    virtual int bind_int(int position, std::int32_t value) = 0;
    virtual int bind_int64(int position, std::int64_t value) = 0;
    virtual int bind_double(int position, double value) = 0;
    virtual int bind_null(int position) = 0;
    virtual std::string get_sql() const = 0;
};

class sqlite_prepared_stmt : public db_prepared_stmt {
public:
    // Prepares the first statement of `sql`; a failure is reported and
    // leaves an inert statement (is_valid() false, later calls fail).
    sqlite_prepared_stmt(log4cxx::LoggerPtr logger, sqlite3* db, const char* sql);
    ~sqlite_prepared_stmt() override;
    sqlite_prepared_stmt(const sqlite_prepared_stmt&) = delete;
    sqlite_prepared_stmt& operator=(const sqlite_prepared_stmt&) = delete;

    // Runs a command to completion and resets; true on DONE or OK.
    bool execute() override;
    // True while a row is available; never resets by itself.
    bool step() override;
    void reset() override;
    void finalize() override;
    int column_type(int column) override;
    std::int32_t column_int(int column) override;
    std::int64_t column_int64(int column) override;
    double column_double(int column) override;
    std::string column_text(int column) override;
    void bind_text(int position, const std::string& text, bool is_static) override;
    void bind_text(int position, const char* text, bool is_static) override;
    int bind_int(int position, std::int32_t value) override;
    int bind_int64(int position, std::int64_t value) override;
    int bind_double(int position, double value) override;
    int bind_null(int position) override;
    std::string get_sql() const override { return sql_; }

    bool is_valid() const { return valid_; }
    std::int64_t last_insert_rowid();
    std::shared_ptr<unsigned char[]> column_blob(int column, int& size);
    int bind_blob(int position, const void* data, int size, bool is_static);

private:
    // sqlite3_step with the busy retry; `timed_out` set when the budget ran out.
    int step_with_retry(bool& timed_out);

    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_;
    bool valid_ = false;
    log4cxx::LoggerPtr logger_;
};

// The busy retry shared by every statement kind: steps `stmt`, sleeping
// while SQLite answers BUSY; `timed_out` tells that the budget ran out.
int step_with_busy_retry(sqlite3_stmt* stmt, bool& timed_out);

}  // namespace qvo

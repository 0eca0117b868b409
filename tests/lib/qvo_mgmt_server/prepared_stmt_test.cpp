// Prepared statements against real database files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"
#include "log_capture.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

class prepared_stmt_test : public ::testing::Test {
protected:
    void SetUp() override {
        path = (dir / "t.dat").string();
        ASSERT_TRUE(sqlite_util::create_database(logger, &db, path));
        ASSERT_TRUE(sqlite_util::set_conn_synchronous(logger, db));
        ASSERT_TRUE(sqlite_util::execute_dbscript(
            logger, db, "create table t (name text, n integer);", nullptr, "schema"));
    }
    void TearDown() override { sqlite_util::close_database(db); }

    test::temp_dir dir{"stmt"};
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("stmt_test");
    sqlite3* db = nullptr;
    std::string path;
};

TEST_F(prepared_stmt_test, text_with_quotes_is_stored_and_found_unchanged) {
    sqlite_prepared_stmt insert(logger, db, "insert into t (name, n) values (?, ?);");
    insert.bind_text(1, std::string("O'Brien"), false);
    insert.bind_int(2, 7);
    ASSERT_TRUE(insert.execute());
    EXPECT_EQ(test::sqlite3_cli(path, "select name from t;"), "O'Brien");

    sqlite_prepared_stmt lookup(logger, db, "select n, name from t where name = ?;");
    lookup.bind_text(1, "O'Brien", true);
    ASSERT_TRUE(lookup.step());
    EXPECT_EQ(lookup.column_int(0), 7);
    EXPECT_EQ(lookup.column_text(1), "O'Brien");
    EXPECT_FALSE(lookup.step());  // past the last row, silently
    lookup.reset();
    // Input that would end a quoted literal stays a value.
    lookup.bind_text(1, "x' or '1'='1", true);
    EXPECT_FALSE(lookup.step());
}

TEST_F(prepared_stmt_test, execute_of_a_query_fails_with_row_code_and_resets) {
    sqlite_util::execute_dbscript(logger, db, "insert into t values ('a', 1);", nullptr, "seed");
    test::log_capture capture("stmt_test");
    sqlite_prepared_stmt select(logger, db, "select name from t;");
    EXPECT_FALSE(select.execute());
    EXPECT_TRUE(capture.contains("ERROR", "error was: (100)"));
    ASSERT_TRUE(select.step());  // reset: the first row again
    EXPECT_EQ(select.column_text(0), "a");
}

TEST_F(prepared_stmt_test, statement_that_does_not_compile_is_inert) {
    test::log_capture capture("stmt_test");
    sqlite_prepared_stmt bad(logger, db, "selec nothing;");
    EXPECT_FALSE(bad.is_valid());
    EXPECT_TRUE(capture.contains("ERROR", "sqlite prepare failed on stmt: selec nothing;"));
    EXPECT_FALSE(bad.execute());
    EXPECT_TRUE(capture.contains("ERROR", "error was: (21)"));
    EXPECT_FALSE(bad.step());
}

TEST_F(prepared_stmt_test, null_and_blob_columns) {
    sqlite_util::execute_dbscript(logger, db,
                                  "create table b (v blob); insert into b values (NULL); "
                                  "insert into b values (x'0102'); insert into t values (NULL, 5);",
                                  nullptr, "seed");
    sqlite_prepared_stmt blobs(logger, db, "select v from b order by rowid;");
    ASSERT_TRUE(blobs.step());
    int size = -1;
    blobs.column_blob(0, size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(blobs.column_type(0), kind_unset);
    ASSERT_TRUE(blobs.step());
    auto bytes = blobs.column_blob(0, size);
    ASSERT_EQ(size, 2);
    EXPECT_EQ(bytes[1], 2);
    sqlite_prepared_stmt text(logger, db, "select name, n from t;");
    ASSERT_TRUE(text.step());
    EXPECT_EQ(text.column_text(0), "");
    EXPECT_EQ(text.column_type(1), kind_int64);
}

// The sqlite3 program holds a write lock for a while; the statement waits it
// out when it is short and gives up with the timeout report when it is long.
class lock_holder {
public:
    explicit lock_holder(const std::string& path) {
        pipe_ = ::popen(("sqlite3 '" + path + "' > /dev/null").c_str(), "w");
        std::fputs("begin immediate; insert into t values ('held', 0);\n", pipe_);
        std::fflush(pipe_);
    }
    void release() {
        if (!pipe_) return;
        std::fputs("commit;\n.quit\n", pipe_);
        ::pclose(pipe_);
        pipe_ = nullptr;
    }
    ~lock_holder() { release(); }

private:
    FILE* pipe_ = nullptr;
};

bool wait_until_locked(sqlite3* db) {
    for (int i = 0; i < 500; ++i) {
        if (sqlite3_exec(db, "begin immediate;", nullptr, nullptr, nullptr) == SQLITE_BUSY)
            return true;
        sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(prepared_stmt_test, busy_database_is_retried_until_the_lock_goes) {
    lock_holder holder(path);
    ASSERT_TRUE(wait_until_locked(db));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.release();
    });
    sqlite_prepared_stmt insert(logger, db, "insert into t values ('mine', 1);");
    EXPECT_TRUE(insert.execute());
    releaser.join();
    EXPECT_EQ(test::sqlite3_cli(path, "select count(*) from t;"), "2");
}

TEST_F(prepared_stmt_test, busy_database_held_too_long_times_out) {
    lock_holder holder(path);
    ASSERT_TRUE(wait_until_locked(db));
    test::log_capture capture("stmt_test");
    sqlite_prepared_stmt insert(logger, db, "insert into t values ('mine', 1);");
    EXPECT_FALSE(insert.execute());
    EXPECT_TRUE(capture.contains("ERROR", "sqlite_statement.execute(): SQL timeout on statement"));
    holder.release();
    EXPECT_TRUE(insert.execute());  // usable again once the lock is gone
}

}  // namespace
}  // namespace qvo

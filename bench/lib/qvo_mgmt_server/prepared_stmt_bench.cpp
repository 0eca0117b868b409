// Inserts per second through sqlite_prepared_stmt against plain SQLite
// prepared inserts (bind, step, reset), both on a store file in write-ahead
// log mode with synchronous NORMAL, 1000 inserts per transaction.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"

namespace {

constexpr int batch = 1000;

struct bench_db {
    bench_db() {
        path = std::filesystem::temp_directory_path() /
               ("qvo-stmt-bench-" + std::to_string(::getpid()) + ".dat");
        std::filesystem::remove(path);
        qvo::sqlite_util::create_database(logger, &db, path.string());
        qvo::sqlite_util::set_conn_synchronous(logger, db);
        sqlite3_exec(db, "create table t (k integer, s text, v integer);", nullptr, nullptr,
                     nullptr);
    }
    ~bench_db() {
        sqlite3_close(db);
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path.string() + suffix);
    }
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("bench");
    sqlite3* db = nullptr;
    std::filesystem::path path;
};

void plain_sqlite_inserts(benchmark::State& state) {
    bench_db b;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(b.db, "insert into t (k, s, v) values (?, ?, ?);", -1, &stmt, nullptr);
    const std::string text = "a value of O'Brien";
    std::int64_t k = 0;
    for (auto _ : state) {
        sqlite3_exec(b.db, "begin;", nullptr, nullptr, nullptr);
        for (int i = 0; i < batch; ++i, ++k) {
            sqlite3_bind_int64(stmt, 1, k);
            sqlite3_bind_text(stmt, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            sqlite3_bind_int(stmt, 3, i);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_exec(b.db, "commit;", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(plain_sqlite_inserts);

void prepared_stmt_inserts(benchmark::State& state) {
    bench_db b;
    qvo::sqlite_prepared_stmt stmt(b.logger, b.db, "insert into t (k, s, v) values (?, ?, ?);");
    const std::string text = "a value of O'Brien";
    std::int64_t k = 0;
    for (auto _ : state) {
        sqlite3_exec(b.db, "begin;", nullptr, nullptr, nullptr);
        for (int i = 0; i < batch; ++i, ++k) {
            stmt.bind_int64(1, k);
            stmt.bind_text(2, text, true);
            stmt.bind_int(3, i);
            stmt.execute();
        }
        sqlite3_exec(b.db, "commit;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(prepared_stmt_inserts);

}  // namespace

BENCHMARK_MAIN();

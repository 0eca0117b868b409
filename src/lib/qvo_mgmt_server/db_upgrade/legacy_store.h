// One connection to an existing store file of the previous release, closed
// when it goes; plain script execution and a transaction guard on it.
// Failures are reported on the owner's logger.
#pragma once

#include <log4cxx/logger.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace qvo {

class legacy_store {
public:
    // Opens an existing file read-write; a missing file is a reported failure.
    legacy_store(log4cxx::LoggerPtr logger, const std::filesystem::path& path);
    ~legacy_store();
    legacy_store(const legacy_store&) = delete;
    legacy_store& operator=(const legacy_store&) = delete;

    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* db() const { return db_; }
    const log4cxx::LoggerPtr& logger() const { return logger_; }
    // Runs `sql`; false (reported) when it fails.
    bool exec(const std::string& sql);

    // BEGIN at construction, COMMIT at destruction: statements in between
    // land all together or, after a crash, not at all.
    class transaction {
    public:
        explicit transaction(legacy_store& store);
        ~transaction();
        transaction(const transaction&) = delete;
        transaction& operator=(const transaction&) = delete;

    private:
        legacy_store& store_;
        bool open_;
    };

private:
    log4cxx::LoggerPtr logger_;
    sqlite3* db_ = nullptr;
};

}  // namespace qvo

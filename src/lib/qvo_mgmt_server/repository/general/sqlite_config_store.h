// The configuration store over SQLite: table config (config_key, section,
// key, value), unique on (section, key), seeded with the server's defaults.
// A write replaces the row of its key inside one transaction; a failed write
// is rolled back. Every operation but backup holds the store lock.
#pragma once

#include <log4cxx/logger.h>
#include <sqlite3.h>

#include <memory>
#include <mutex>

#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"
#include "lib/qvo_mgmt_server/repository/general/config_repository.h"

namespace qvo {

class sqlite_config_store : public config_repository {
public:
    sqlite_config_store();
    ~sqlite_config_store() override;

    bool backup(const std::filesystem::path& destination_dir) override;
    string_list get_sections() override;
    string_list get_section_keys(const std::string& section) override;
    std::string get_config_key_str_value(const std::string& section, const std::string& key,
                                         const std::string& default_value) override;
    std::string get_config_key_str_value(const std::string& section,
                                         const std::string& key) override;
    int get_config_key_int_value(const std::string& section, const std::string& key,
                                 int default_value) override;
    int get_config_key_int_value(const std::string& section, const std::string& key) override;
    std::int64_t get_config_key_int64_value(const std::string& section, const std::string& key,
                                            std::int64_t default_value) override;
    std::int64_t get_config_key_int64_value(const std::string& section,
                                            const std::string& key) override;
    bool set_config_key_str_value(const std::string& section, const std::string& key,
                                  const std::string& value) override;
    bool set_config_key_int_value(const std::string& section, const std::string& key,
                                  int value) override;
    bool set_config_key_int64_value(const std::string& section, const std::string& key,
                                    std::int64_t value) override;

    // Makes the store file ready under `root` and opens it; `created` tells
    // that the file was made now.
    bool initialize(const std::filesystem::path& root, bool& created);

    static const char* const schema_script;
    static const char* const data_script;

private:
    // Reads the value row; false when there is none. REQUIRES: lock held.
    bool read_value(const std::string& section, const std::string& key, std::string& out);
    bool write_value(const char* op, const std::string& section, const std::string& key,
                     const std::string& value);

    log4cxx::LoggerPtr logger_;
    sqlite3* db_ = nullptr;
    std::shared_ptr<std::string> path_;
    std::mutex lock_;
    std::unique_ptr<sqlite_prepared_stmt> begin_, end_, rollback_, sections_, keys_, read_, delete_,
        insert_;
};

}  // namespace qvo

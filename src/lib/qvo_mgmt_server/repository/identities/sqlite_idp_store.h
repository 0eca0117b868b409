// The identity store over SQLite (store "idp"): identity providers with
// their LDAP settings and login order, role maps, directory servers, name
// maps and internal users. The seed makes the internal provider 1
// ("Internal Identities", precedence 1) and no account. The provider
// statements are prepared once when the store opens.
#pragma once

#include <log4cxx/logger.h>
#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <vector>

#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"
#include "lib/qvo_mgmt_server/repository/identities/idp_repository.h"

namespace qvo {

class sqlite_idp_store : public idp_repository {
public:
    sqlite_idp_store();
    ~sqlite_idp_store() override;

    bool backup(const std::filesystem::path& destination_dir) override;
    bool is_open() const override { return db_ != nullptr; }
    bool initialize(const std::filesystem::path& root);

    static const char* const schema_script;
    static const char* const data_script;
    // The provider statements, in the order they are prepared.
    static const std::vector<const char*>& provider_statements();

private:
    log4cxx::LoggerPtr logger_;
    std::shared_ptr<std::string> path_;
    sqlite3* db_ = nullptr;
    std::mutex lock_;
    std::vector<std::unique_ptr<sqlite_prepared_stmt>> statements_;
};

}  // namespace qvo

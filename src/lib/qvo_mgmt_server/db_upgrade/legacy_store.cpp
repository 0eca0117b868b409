#include "lib/qvo_mgmt_server/db_upgrade/legacy_store.h"

#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"

namespace qvo {

legacy_store::legacy_store(log4cxx::LoggerPtr logger, const std::filesystem::path& path)
    : logger_(std::move(logger)) {
    sqlite_util::open_database(logger_, &db_, path.string());
}

legacy_store::~legacy_store() {
    if (db_) sqlite_util::close_database(db_);
}

bool legacy_store::exec(const std::string& sql) {
    return sqlite_util::execute_dbscript(logger_, db_, sql, nullptr, "upgrade");
}

legacy_store::transaction::transaction(legacy_store& store)
    : store_(store), open_(store.exec("BEGIN;")) {}

legacy_store::transaction::~transaction() {
    if (open_) store_.exec("COMMIT;");
}

}  // namespace qvo

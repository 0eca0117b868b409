#include "util/qvo-msrv/msrv_legacy_data.h"

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"

namespace qvo {

bool previous_release_data_present(const std::filesystem::path& runtime_data_dir) {
    const auto data = runtime_data_dir / "data";
    if (!std::filesystem::exists(data / "m1024.dat")) return false;
    auto logger = log4cxx::Logger::getLogger("db_upgrade");
    sqlite3* db = nullptr;
    if (!sqlite_util::open_database(logger, &db, (data / "m1.dat").string())) return false;
    int version = 0;
    {
        sqlite_prepared_stmt stmt(logger, db, "select max(version) from dbversion;");
        if (stmt.step()) version = stmt.column_int(0);
    }
    sqlite_util::close_database(db);
    return version <= 1;
}

bool prepare_legacy_data(const std::filesystem::path& runtime_data_dir) {
    if (!previous_release_data_present(runtime_data_dir)) return true;
    report_error(log4cxx::Logger::getLogger("db_upgrade"),
                 "Data of a previous release found in " + (runtime_data_dir / "data").string() +
                     "; its upgrade is not part of this build. Nothing was changed.");
    return false;
}

}  // namespace qvo

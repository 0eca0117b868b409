#include "lib/qvo_mgmt_server/db_upgrade/db_upgrade.h"

#include <cstdio>
#include <vector>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/db_upgrade/legacy_enum_names.h"
#include "lib/qvo_mgmt_server/db_upgrade/legacy_store.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"

namespace qvo {

namespace fs = std::filesystem;

namespace {

const char* const marker_file = "m1024.dat";
const char* const version_file = "m1.dat";

std::string store_file(int type) {
    return "m" + std::to_string(type) + ".dat";
}
std::string store_table(int type) {
    return "mobj_" + std::to_string(type);
}

// Copies a store file, replacing the target, and makes the copy owner-only
// whatever the previous release's file allowed: the stores refuse to open a
// file that others may read.
void copy_private(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

}  // namespace

bool db_upgrade::is_needed(const fs::path& runtime_data_dir) {
    const auto data = runtime_data_dir / "data";
    std::error_code ec;
    if (!fs::exists(data / marker_file, ec)) return false;
    legacy_store store(log4cxx::Logger::getLogger("db_upgrade"), data / version_file);
    if (!store) return false;
    int version = 0;
    {
        sqlite_prepared_stmt stmt(store.logger(), store.db(),
                                  "select max(version) from dbversion;");
        if (stmt.step()) version = stmt.column_int(0);
    }
    return version <= 1;
}

bool db_upgrade::run_upgrade(const fs::path& runtime_data_dir) {
    db_upgrade upgrade(runtime_data_dir);
    return upgrade.run();
}

db_upgrade::db_upgrade(const fs::path& runtime_data_dir)
    : data_folder_(runtime_data_dir / "data"),
      legacy_folder_(data_folder_ / "data_legacy"),
      logger_(log4cxx::Logger::getLogger("db_upgrade")) {
    build_enum_name_table();
}

void db_upgrade::build_enum_name_table() {
    for (std::size_t s = 0; s < legacy_enum_set_count; ++s) {
        const auto& set = legacy_enum_sets[s];
        for (std::size_t a = 0; a < set.attribute_count; ++a) {
            auto& names = enum_names_[set.attributes[a]];
            for (std::size_t v = 0; v < set.value_count; ++v)
                names.emplace(set.values[v].value, set.values[v].name);
        }
    }
}

bool db_upgrade::run() {
    MSRV_LOG_INFO(logger_, "Databases are out of date. Updating...");
    try {
        bool ok = copy_data_to_legacy_folder();
        ok = rename_move_attribute_databases() && ok;
        ok = copy_data_from_legacy_folder() && ok;
        ok = print_out_alerts() && ok;
        ok = print_out_saved_searches() && ok;
        ok = update_history() && ok;
        MSRV_LOG_INFO(logger_, "Done Updating");
        return ok;
    } catch (...) {
        report_error(logger_, "Unknown error occured while attempting to update databases");
        return false;
    }
}

bool db_upgrade::copy_data_to_legacy_folder() {
    MSRV_LOG_INFO(logger_, "Backing up databases to data_legacy folder");
    try {
        // The stores of the previous release hold account data: the folder
        // is as private as the data folder.
        if (!fs::exists(legacy_folder_) && fs::create_directory(legacy_folder_))
            fs::permissions(legacy_folder_, fs::perms::owner_all, fs::perm_options::replace);
    } catch (const fs::filesystem_error& e) {
        report_error(logger_, e.what());
        return false;
    }
    std::error_code ec;
    fs::directory_iterator it(data_folder_, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        try {
            copy_private(it->path(), legacy_folder_ / it->path().filename());
            fs::remove(it->path());
        } catch (const fs::filesystem_error& e) {
            report_error(logger_, e.what());
            return false;
        }
    }
    if (ec)
        report_error(logger_, "Error iterating directory: " + quoted_path(data_folder_.string()) +
                                  ", error: " + ec.message());
    return true;
}

bool db_upgrade::rename_move_attribute_databases() {
    static const std::pair<int, int> moves[] = {{4, 3}, {8, 4}, {512, 7}, {1024, 8}};
    try {
        for (const auto& [previous, next] : moves)
            copy_private(legacy_folder_ / store_file(previous), data_folder_ / store_file(next));
    } catch (const fs::filesystem_error& e) {
        report_error(logger_, e.what());
        return false;
    }
    bool ok = true;
    for (const auto& [previous, next] : moves) ok = update_attr_db(previous, next) && ok;
    return ok;
}

bool db_upgrade::update_attr_db(int previous_type, int new_type) {
    legacy_store store(logger_, data_folder_ / store_file(new_type));
    if (!store) {
        MSRV_LOG_INFO(logger_, "Could not update database");
        return false;
    }
    const std::string table = store_table(new_type);
    const std::string rename =
        "ALTER TABLE " + store_table(previous_type) + " RENAME TO " + table + ";";
    if (!store.exec(rename)) {
        MSRV_LOG_INFO(logger_, "Could not update database");
        return false;
    }
    std::vector<std::int64_t> keys;
    {
        sqlite_prepared_stmt select(logger_, store.db(),
                                    ("SELECT key FROM " + table + ";").c_str());
        while (select.step()) keys.push_back(select.column_int64(0));
    }
    legacy_store::transaction rewrite(store);
    sqlite_prepared_stmt update(logger_, store.db(),
                                ("UPDATE " + table + " SET key = ? WHERE key = ?;").c_str());
    for (const auto key : keys) {
        update.bind_int64(1, convert_legacy_key(key, previous_type, new_type));
        update.bind_int64(2, key);
        update.execute();
    }
    return true;
}

std::int64_t db_upgrade::convert_legacy_key(std::int64_t key, int previous_type, int new_type) {
    std::int64_t t = 0;
    if (previous_type != 0) {
        auto p = static_cast<std::uint32_t>(previous_type);
        for (t = 1; (p & 1u) == 0; p >>= 1) ++t;
    }
    // In unsigned arithmetic: the top byte may reach the sign bit.
    const auto k = static_cast<std::uint64_t>(key) - (static_cast<std::uint64_t>(t) << 56);
    const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(new_type)) << 48;
    return static_cast<std::int64_t>(k | n);
}

bool db_upgrade::copy_data_from_legacy_folder() {
    for (const char* name : {"idp.dat", "cfg.dat", "clients.dat", "history.dat"}) {
        try {
            copy_private(legacy_folder_ / name, data_folder_ / name);
        } catch (const fs::filesystem_error& e) {
            // Shown on the console of the database job, and logged for the
            // service, which has no console.
            std::printf("%s\n", e.what());
            std::fflush(stdout);
            report_error(logger_, e.what());
            return false;
        }
    }
    return true;
}

}  // namespace qvo

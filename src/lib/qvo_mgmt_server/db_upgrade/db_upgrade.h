// The one-time upgrade of a previous release's data. That release kept one
// store file per managed-object type in the "data" folder, named after its
// single-bit type numbers (m1024.dat), with the type in the top byte of
// every object key; the current stores reuse some of those file names for
// other types. Before any store opens, the server asks is_needed() and, when
// the folder holds such data, runs run_upgrade() once:
//
//  1. every file of "data" moves into "data/data_legacy" (owner-only);
//  2. the label associations, labels, type 512 and alert history stores come
//     back under their new numbers (m3, m4, m7, m8.dat) with re-keyed rows;
//  3. the configuration, identities, client-settings and history stores
//     come back as they were (their own upgrades follow when they open);
//  4. the user-made alert rules and the saved searches are printed into
//     "alert_rules.txt" and "saved_searches.txt" in the legacy folder, and
//     the saved searches deleted (their query form is not the current one);
//  5. the byte counts of the stored history go from megabytes to bytes.
//
// Every step runs whatever the earlier ones answered; the result is false
// when any failed. Nothing is rolled back: once m1024.dat has left "data"
// the check answers false, so the upgrade never runs twice on the same data.
// Each table's rewrite is one transaction, so a crash never leaves a table
// half re-keyed or half rescaled.
//
// Thread safety: runs on the start-up thread before any store opens.
#pragma once

#include <log4cxx/logger.h>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>

namespace qvo {

class db_upgrade {
public:
    using enum_name_table = std::map<std::string, std::map<std::int32_t, std::string>>;

    // True when `runtime_data_dir`/data holds m1024.dat and an m1.dat whose
    // version table says 1 or lower.
    static bool is_needed(const std::filesystem::path& runtime_data_dir);
    static bool run_upgrade(const std::filesystem::path& runtime_data_dir);

    explicit db_upgrade(const std::filesystem::path& runtime_data_dir);

    bool run();
    bool copy_data_to_legacy_folder();
    bool rename_move_attribute_databases();
    bool update_attr_db(int previous_type, int new_type);
    bool copy_data_from_legacy_folder();
    bool print_out_alerts();
    bool print_out_saved_searches();
    bool update_history();

    // The key of a previous-type object under the new type: the type moves
    // from the top byte (1 + the flag's bit index) to bits 48 and up.
    static std::int64_t convert_legacy_key(std::int64_t key, int previous_type, int new_type);

    // Writes the readable form of one stored query of the previous release.
    void parse_legacy_query(const std::string& query, std::ostream& out) const;

    const enum_name_table& enum_names() const { return enum_names_; }
    const std::filesystem::path& data_folder() const { return data_folder_; }
    const std::filesystem::path& legacy_folder() const { return legacy_folder_; }

private:
    void build_enum_name_table();

    std::filesystem::path data_folder_;
    std::filesystem::path legacy_folder_;
    enum_name_table enum_names_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo

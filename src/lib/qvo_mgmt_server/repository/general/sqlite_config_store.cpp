#include "lib/qvo_mgmt_server/repository/general/sqlite_config_store.h"

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"

namespace qvo {

const char* const sqlite_config_store::schema_script =
    "create table if not exists config (config_key integer primary key autoincrement, "
    "section text, key text, value text);\n"
    "create unique index if not exists config_sectionkey_idx on config(section,key);\n";

const char* const sqlite_config_store::data_script =
    "insert or ignore into config (section, key, value) values ('db', 'cfg_version', 1);\n"
    "insert or ignore into config (section, key, value) values ('general', 'advertise', 0);\n"
    "insert or ignore into config (section, key, value) values ('general', 'remote_enabled', 0);\n"
    "insert or ignore into config (section, key, value) values ('general', 'port', 9051);\n"
    "insert or ignore into config (section, key, value) values ('general', 'attr_history_dtl', "
    "360);\n"
    "insert or ignore into config (section, key, value) values ('general', 'advertise_default', "
    "0);\n"
    "insert or ignore into config (section, key, value) values ('general', 'push_interval', 15);\n"
    "insert or ignore into config (section, key, value) values ('general', "
    "'remote_enabled_default', 0);\n"
    "insert or ignore into config (section, key, value) values ('general', "
    "'operational_mode_default', 0);\n"
    "insert or ignore into config (section, key, value) values ('general', 'port_default', 9051);\n"
    "insert or ignore into config (section, key, value) values ('general', "
    "'attr_history_dtl_default', 360);\n"
    "insert or ignore into config (section, key, value) values ('general', "
    "'push_interval_default', 15);\n"
    "insert or ignore into config (section, key, value) values ('general', 'validate_hostname', "
    "0);\n"
    "insert or ignore into config (section, key, value) values ('general', "
    "'first_time_setup_completed', 0);\n"
    "insert or ignore into config (section, key, value) values ('general', "
    "'automatically_authorize_agents', 0);\n";

sqlite_config_store::sqlite_config_store()
    : logger_(log4cxx::Logger::getLogger("sqlite_config_store")) {}

sqlite_config_store::~sqlite_config_store() {
    for (auto* s : {&begin_, &end_, &rollback_, &sections_, &keys_, &read_, &delete_, &insert_})
        s->reset();
    if (db_ && sqlite3_close(db_) != SQLITE_OK)
        report_error(logger_, "Failed to close database: " + (path_ ? *path_ : std::string()));
}

bool sqlite_config_store::initialize(const std::filesystem::path& root, bool& created) {
    std::lock_guard<std::mutex> guard(lock_);
    sqlite_util::store_description store{
        "cfg", "config store", 1, std::string(schema_script), std::string(data_script), {}};
    path_ = sqlite_util::open_store(logger_, root, store, created, &db_);
    if (!path_) return false;
    auto make = [this](const char* sql) {
        return std::make_unique<sqlite_prepared_stmt>(logger_, db_, sql);
    };
    begin_ = make("begin;");
    end_ = make("end;");
    rollback_ = make("rollback;");
    sections_ = make("select distinct(section) from config;");
    keys_ = make("select key from config where section=?;");
    read_ = make("select value from config where section=? and key=?;");
    delete_ = make("delete from config where section=? and key=?;");
    insert_ = make("insert into config (section, key, value) values (?, ?, ?);");
    return true;
}

bool sqlite_config_store::backup(const std::filesystem::path& destination_dir) {
    return sqlite_util::backup_db(logger_, db_, path_, destination_dir);
}

config_repository::string_list sqlite_config_store::get_sections() {
    std::lock_guard<std::mutex> guard(lock_);
    auto list = std::make_shared<std::vector<std::string>>();
    if (!sections_) return list;
    while (sections_->step()) list->push_back(sections_->column_text(0));
    sections_->reset();
    return list;
}

config_repository::string_list sqlite_config_store::get_section_keys(const std::string& section) {
    std::lock_guard<std::mutex> guard(lock_);
    auto list = std::make_shared<std::vector<std::string>>();
    if (!keys_) return list;
    keys_->bind_text(1, section, true);
    while (keys_->step()) list->push_back(keys_->column_text(0));
    keys_->reset();
    return list;
}

bool sqlite_config_store::read_value(const std::string& section, const std::string& key,
                                     std::string& out) {
    if (!read_) return false;
    read_->bind_text(1, section, true);
    read_->bind_text(2, key, true);
    const bool found = read_->step();
    if (found) out = read_->column_text(0);
    read_->reset();
    return found;
}

namespace {
// SQLite's conversion of a text to a number: its leading number, else 0.
std::int64_t leading_number(const std::string& text) {
    try {
        std::size_t used = 0;
        return std::stoll(text, &used, 10);
    } catch (...) {
        return 0;
    }
}
}  // namespace

std::string sqlite_config_store::get_config_key_str_value(const std::string& section,
                                                          const std::string& key,
                                                          const std::string& default_value) {
    std::lock_guard<std::mutex> guard(lock_);
    std::string value;
    if (read_value(section, key, value)) {
        MSRV_LOG_DEBUG(logger_, "get_config_key_str_value(): return " + section + "." + key +
                                    " value is '" + value + "'.");
        return value;
    }
    MSRV_LOG_DEBUG(logger_, "get_config_key_str_value(): return " + section + "." + key +
                                " default value is '" + default_value + "'.");
    return default_value;
}

std::string sqlite_config_store::get_config_key_str_value(const std::string& section,
                                                          const std::string& key) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::string value;
        if (!read_value(section, key, value)) {
            MSRV_LOG_DEBUG(
                logger_, "get_config_key_str_value(): unable to find " + section + "." + key + ".");
            return {};
        }
    }
    return get_config_key_str_value(section, key, std::string());
}

int sqlite_config_store::get_config_key_int_value(const std::string& section,
                                                  const std::string& key, int default_value) {
    return static_cast<int>(get_config_key_int64_value(section, key, default_value));
}

int sqlite_config_store::get_config_key_int_value(const std::string& section,
                                                  const std::string& key) {
    return static_cast<int>(get_config_key_int64_value(section, key));
}

std::int64_t sqlite_config_store::get_config_key_int64_value(const std::string& section,
                                                             const std::string& key,
                                                             std::int64_t default_value) {
    std::lock_guard<std::mutex> guard(lock_);
    std::string value;
    if (read_value(section, key, value)) return leading_number(value);
    MSRV_LOG_DEBUG(logger_, "get_config_key_int_value(): return " + section + "." + key +
                                " default value is '" + std::to_string(default_value) + "'.");
    return default_value;
}

std::int64_t sqlite_config_store::get_config_key_int64_value(const std::string& section,
                                                             const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    std::string value;
    if (read_value(section, key, value)) return leading_number(value);
    MSRV_LOG_DEBUG(logger_,
                   "get_config_key_int_value(): unable to find " + section + "." + key + ".");
    return -1;
}

bool sqlite_config_store::write_value(const char* op, const std::string& section,
                                      const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(lock_);
    bool ok = begin_ && begin_->execute();
    if (ok) {
        delete_->bind_text(1, section, true);
        delete_->bind_text(2, key, true);
        delete_->execute();
        insert_->bind_text(1, section, true);
        insert_->bind_text(2, key, true);
        insert_->bind_text(3, value, true);
        ok = insert_->execute() && end_->execute();
        // A half-done write must not stay open on the connection.
        if (!ok) rollback_->execute();
    }
    if (!ok) {
        report_error(logger_,
                     std::string(op) + "(): sqlite error during execute.  unable to set value.");
        return false;
    }
    MSRV_LOG_DEBUG(logger_,
                   std::string(op) + "(): set " + section + "." + key + " to '" + value + "'.");
    return true;
}

bool sqlite_config_store::set_config_key_str_value(const std::string& section,
                                                   const std::string& key,
                                                   const std::string& value) {
    return write_value("set_config_key_str_value", section, key, value);
}

bool sqlite_config_store::set_config_key_int_value(const std::string& section,
                                                   const std::string& key, int value) {
    return write_value("set_config_key_int_value", section, key, std::to_string(value));
}

bool sqlite_config_store::set_config_key_int64_value(const std::string& section,
                                                     const std::string& key, std::int64_t value) {
    return write_value("set_config_key_int64_value", section, key, std::to_string(value));
}

}  // namespace qvo

// Store files through their life: creation, versions, damage, backups.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"
#include "log_capture.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;
using sqlite_util::store_description;

store_description store_v(int version, std::string schema, std::string data = "") {
    return store_description{"s", "test store", version, std::move(schema), std::move(data), {}};
}

const char* const schema_v1 =
    "create table if not exists item (id integer primary key, name text);";
const char* const schema_v2 =
    "create table if not exists item (id integer primary key, label text, size integer default 4);"
    "create unique index if not exists item_label on item(label);";

class store_lifecycle_test : public ::testing::Test {
protected:
    std::shared_ptr<std::string> init(const store_description& s) {
        return sqlite_util::initialize_store(logger, dir.path(), s, created);
    }
    fs::path data() const { return dir.path() / "data"; }
    std::string sql(const std::string& text) { return test::sqlite3_cli(data() / "s.dat", text); }

    test::temp_dir dir{"stores"};
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("store_test");
    bool created = false;
};

TEST_F(store_lifecycle_test, first_start_creates_an_owner_only_file_at_the_version) {
    auto path = init(store_v(1, schema_v1, "insert into item (name) values ('seed');"));
    ASSERT_TRUE(path);
    EXPECT_TRUE(created);
    EXPECT_EQ(*path, (data() / "s.dat").string());
    EXPECT_EQ(test::file_mode(data()), 0700u);
    EXPECT_EQ(test::file_mode(*path), 0600u);
    EXPECT_EQ(sql("select max(version) from dbversion;"), "1");
    EXPECT_EQ(sql("select name from item;"), "seed");

    ASSERT_TRUE(init(store_v(1, schema_v1, "insert into item (name) values ('again');")));
    EXPECT_FALSE(created);
    EXPECT_EQ(sql("select count(*) from item;"), "1");  // nothing changed at the same version
}

TEST_F(store_lifecycle_test, older_file_is_upgraded_keeping_common_columns) {
    ASSERT_TRUE(init(store_v(1, schema_v1)));
    sql("insert into item (id, name) values (7, 'kept');");
    test::log_capture capture("store_test");
    ASSERT_TRUE(init(store_v(2, schema_v2, "insert or ignore into item (label) values ('new');")));
    EXPECT_EQ(sql("select id, label, size from item order by id;"), "7||4\n8|new|4");
    EXPECT_EQ(sql("select max(version) from dbversion;"), "2");
    EXPECT_EQ(sql("select count(*) from sqlite_master where name like '%_OLD';"), "0");
    // The index of the new schema exists on the new table.
    EXPECT_EQ(sql("select tbl_name from sqlite_master where name='item_label';"), "item");
    EXPECT_TRUE(capture.contains("INFO", "successfully upgraded to version 2"));
}

TEST_F(store_lifecycle_test, upgrade_with_autoincrement_tables_skips_sqlite_sequence) {
    const char* v1 =
        "create table if not exists log (k integer primary key autoincrement, t text);";
    ASSERT_TRUE(init(store_v(1, v1)));
    sql("insert into log (t) values ('a'), ('b');");
    const char* v2 =
        "create table if not exists log (k integer primary key autoincrement, t text, u text);";
    ASSERT_TRUE(init(store_v(2, v2)));
    EXPECT_EQ(sql("select k, t from log order by k;"), "1|a\n2|b");
}

TEST_F(store_lifecycle_test, failed_upgrade_leaves_the_file_untouched_and_fails) {
    ASSERT_TRUE(init(store_v(1, schema_v1)));
    sql("insert into item (name) values ('kept');");
    test::log_capture capture("store_test");
    EXPECT_FALSE(init(store_v(2, "create tabel broken (x);")));
    EXPECT_TRUE(capture.contains("ERROR", "Failed to install schema"));
    EXPECT_EQ(sql("select name from item;"), "kept");
    EXPECT_EQ(sql("select max(version) from dbversion;"), "1");
    EXPECT_EQ(sql("select count(*) from sqlite_master where name like '%_OLD';"), "0");
    EXPECT_FALSE(fs::exists(data() / "s.corrupt_1"));
}

TEST_F(store_lifecycle_test, newer_file_is_refused_and_kept) {
    ASSERT_TRUE(init(store_v(3, schema_v1)));
    sql("insert into item (name) values ('future');");
    test::log_capture capture("store_test");
    EXPECT_FALSE(init(store_v(2, schema_v1)));
    EXPECT_TRUE(
        capture.contains("ERROR", "Unable to down-convert test store from version 3 to version 2"));
    EXPECT_EQ(sql("select name from item;"), "future");
    EXPECT_FALSE(fs::exists(data() / "s.corrupt_1"));
}

TEST_F(store_lifecycle_test, damaged_file_is_set_aside_and_the_backup_copy_used) {
    auto path = init(store_v(1, schema_v1));
    ASSERT_TRUE(path);
    sql("insert into item (name) values ('backed up');");
    sqlite3* db = nullptr;
    ASSERT_TRUE(sqlite_util::open_database(logger, &db, *path));
    ASSERT_TRUE(sqlite_util::backup_db(logger, db, path, {}));
    sqlite_util::close_database(db);
    EXPECT_EQ(test::file_mode(data() / "s.backup"), 0600u);
    std::ofstream(*path, std::ios::trunc) << std::string(8192, 'x');

    ASSERT_TRUE(init(store_v(1, schema_v1)));
    EXPECT_FALSE(created);
    EXPECT_TRUE(fs::exists(data() / "s.corrupt_1"));
    EXPECT_TRUE(fs::exists(data() / "s.backup"));
    EXPECT_EQ(sql("select name from item;"), "backed up");
}

TEST_F(store_lifecycle_test, damaged_file_and_backup_give_a_new_store_and_keep_both) {
    ASSERT_TRUE(init(store_v(1, schema_v1)));
    std::ofstream(data() / "s.dat", std::ios::trunc) << std::string(8192, 'x');
    std::ofstream(data() / "s.backup") << std::string(8192, 'y');
    std::ofstream(data() / "s.corrupt_1") << "earlier";
    ASSERT_TRUE(init(store_v(1, schema_v1)));
    EXPECT_TRUE(created);
    EXPECT_TRUE(fs::exists(data() / "s.corrupt_2"));
    EXPECT_TRUE(fs::exists(data() / "s.corrupt_3"));
    EXPECT_EQ(test::sqlite3_cli(data() / "s.dat", "select count(*) from item;"), "0");
}

TEST_F(store_lifecycle_test, db_folder_names_the_store_folder) {
    auto other = dir.path() / "elsewhere";
    fs::create_directories(other);
    std::ofstream(dir.path() / ".db_folder") << "  " << other.string() << " ignored words\n";
    EXPECT_EQ(sqlite_util::get_db_path(logger, dir.path(), "cfg"), other / "cfg.dat");
    std::ofstream(dir.path() / ".db_folder", std::ios::trunc) << (dir.path() / "missing").string();
    test::log_capture capture("store_test");
    EXPECT_EQ(sqlite_util::get_db_path(logger, dir.path(), "cfg"), data() / "cfg.dat");
    EXPECT_TRUE(capture.contains("ERROR", "invalid directory specified in .db_folder"));
}

TEST_F(store_lifecycle_test, script_file_lines_keep_a_break_between_them) {
    fs::create_directories(dir.path() / "scripts");
    std::ofstream(dir.path() / "scripts" / "s_schema_1") << "create table t(a\ninteger);\n";
    std::ofstream(dir.path() / "scripts" / "s_data_1") << "insert into t values (1);\n";
    store_description s{"s", "test store", 1, std::nullopt, std::nullopt, {}};
    ASSERT_TRUE(init(s));
    EXPECT_EQ(sql("select name, type from pragma_table_info('t');"), "a|INTEGER");
}

TEST_F(store_lifecycle_test, upgrade_callback_runs_while_old_tables_exist) {
    ASSERT_TRUE(init(store_v(1, schema_v1)));
    sql("insert into item (id, name) values (1, 'x');");
    auto s = store_v(2, schema_v2);
    int calls = 0;
    s.upgrade = [&](int from, int to) {
        ++calls;
        EXPECT_EQ(from, 1);
        EXPECT_EQ(to, 2);
        return std::string(
            "update item set label = (select name from item_OLD o where o.id = item.id);");
    };
    ASSERT_TRUE(init(s));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sql("select label from item;"), "x");
}

}  // namespace
}  // namespace qvo

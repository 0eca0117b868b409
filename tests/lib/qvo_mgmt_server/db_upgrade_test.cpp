// The upgrade of a previous release's data: the check, the moves and
// re-keying, the print-outs of its queries and the history rescaling, on a
// data folder laid out as that release left it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "common/History.pb.h"
#include "lib/qvo_mgmt_server/db_upgrade/db_upgrade.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace qvo::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t top(std::int64_t t) {
    return t << 56;
}
constexpr std::int64_t type_bits(std::int64_t n) {
    return n << 48;
}

void exec_sql(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(h);
}

void insert_blob(const fs::path& db, std::int64_t pk, const std::string& bytes) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "insert into attr_history_oskadim values (?, ?);", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, pk);
    sqlite3_bind_blob(s, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(h);
}

std::string read_blob(const fs::path& db, std::int64_t pk) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "select datapoints from attr_history_oskadim where pk = ?;", -1, &s,
                       nullptr);
    sqlite3_bind_int64(s, 1, pk);
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW)
        out.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(h);
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A data folder as the previous release left it.
class legacy_folder : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(data); }

    void mobj_store(int type, const std::vector<std::int64_t>& keys) {
        std::string sql = "create table mobj_" + std::to_string(type) + " (key integer, a1 text);";
        for (auto k : keys)
            sql += "insert into mobj_" + std::to_string(type) + " values (" + std::to_string(k) +
                   ", 'x');";
        exec_sql(data / ("m" + std::to_string(type) + ".dat"), sql);
    }
    void version_store(const std::string& versions) {
        exec_sql(data / "m1.dat",
                 "create table dbversion (version integer, updated integer);" + versions);
    }
    void full_release() {
        fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
        version_store("insert into dbversion values (1, 0);");
        mobj_store(4, {top(3) + 5, top(3) + 6});
        mobj_store(8, {top(4) + 1});
        mobj_store(512, {top(10) + 2});
        mobj_store(1024, {top(11) + 9});
        exec_sql(data / "m2048.dat",
                 "create table mobj_2048 (key integer, a246 text, a248 text, a249 text, a252 "
                 "text);"
                 "insert into mobj_2048 values (1, '{\"match\":[{\"expr\":{\"comparator\":\"==\","
                 "\"id\":\"oskadim:state\",\"values\":[\"10\",\"50\"]}}]}', 'Hot cards', "
                 "'Temperature alarm', 'alice');"
                 "insert into mobj_2048 values (2, '{}', 'Built in', 'x', 'veltrano');"
                 "insert into mobj_2048 values (3, '{}', 'Built in too', 'x', 'by veltrano inc');");
        exec_sql(data / "cfg.dat",
                 "create table config (section text, key text, value text);"
                 "insert into config values ('general', 'port', '9100');");
        exec_sql(data / "idp.dat", "create table users (name text);");
        exec_sql(data / "clients.dat",
                 "create table saved_search (name text, json_expression text);"
                 "insert into saved_search values ('Failed', '{\"object\":\"oskadim\",\"match\":"
                 "[{\"expr\":{\"comparator\":\"==\",\"id\":\"oskadim:state\",\"values\":"
                 "[\"50\"]}}]}');"
                 "insert into saved_search values ('Broken', 'not json');");
        exec_sql(data / "history.dat",
                 "create table attr_history_oskadim (pk integer primary key, datapoints blob);");
        AttrHistoryLite row;
        row.set_obj_uuid("u1");
        for (int i = 0; i < 3; ++i) {
            row.add_timestamp_offset(i);
            row.add_pmbw_value(i + 1);
            row.add_lmbw_value(static_cast<float>(i + 1));
        }
        row.add_lmbr_value(0.5f);
        row.add_lmbr_value(2.0f);
        insert_blob(data / "history.dat", 1, row.SerializeAsString());
        insert_blob(data / "history.dat", 2, "garbage");
    }

    temp_dir dir{"upgrade"};
    fs::path data = dir.path() / "data";
    fs::path legacy = data / "data_legacy";
};

TEST_F(legacy_folder, check_needs_the_marker_and_a_version_of_one_or_lower) {
    EXPECT_FALSE(db_upgrade::is_needed(dir.path()));  // nothing at all
    version_store("insert into dbversion values (1, 0);");
    EXPECT_FALSE(db_upgrade::is_needed(dir.path()));  // no m1024.dat
    mobj_store(1024, {});
    EXPECT_TRUE(db_upgrade::is_needed(dir.path()));
    exec_sql(data / "m1.dat", "delete from dbversion;");
    EXPECT_TRUE(db_upgrade::is_needed(dir.path()));  // empty version table
    exec_sql(data / "m1.dat", "insert into dbversion values (2, 0);");
    EXPECT_FALSE(db_upgrade::is_needed(dir.path()));
    fs::remove(data / "m1.dat");
    EXPECT_FALSE(db_upgrade::is_needed(dir.path()));  // the open fails
}

TEST_F(legacy_folder, upgrade_moves_rekeys_prints_and_rescales) {
    full_release();
    ASSERT_TRUE(db_upgrade::run_upgrade(dir.path()));

    std::vector<std::string> in_data;
    for (const auto& e : fs::directory_iterator(data))
        if (!e.is_directory()) in_data.push_back(e.path().filename().string());
    std::sort(in_data.begin(), in_data.end());
    EXPECT_EQ(in_data, (std::vector<std::string>{"cfg.dat", "clients.dat", "history.dat", "idp.dat",
                                                 "m3.dat", "m4.dat", "m7.dat", "m8.dat"}));
    for (const char* f : {"m1.dat", "m1024.dat", "m2048.dat", "m4.dat", "cfg.dat"})
        EXPECT_TRUE(fs::exists(legacy / f)) << f;
    EXPECT_EQ(file_mode(legacy), 0700u);
    EXPECT_EQ(file_mode(data / "cfg.dat"), 0600u);
    EXPECT_EQ(file_mode(legacy / "idp.dat"), 0600u);

    EXPECT_EQ(sqlite3_cli(data / "m3.dat", "select key from mobj_3 order by key;"),
              std::to_string(type_bits(3) + 5) + "\n" + std::to_string(type_bits(3) + 6));
    EXPECT_EQ(sqlite3_cli(data / "m4.dat", "select key from mobj_4;"),
              std::to_string(type_bits(4) + 1));
    EXPECT_EQ(sqlite3_cli(data / "m7.dat", "select key from mobj_7;"),
              std::to_string(type_bits(7) + 2));
    EXPECT_EQ(sqlite3_cli(data / "m8.dat", "select key from mobj_8;"),
              std::to_string(type_bits(8) + 9));
    EXPECT_EQ(sqlite3_cli(legacy / "m4.dat", "select count(*) from mobj_4;"), "2");  // untouched

    EXPECT_EQ(read_file(legacy / "alert_rules.txt"),
              "Alert Rule: Hot cards\nDescription: Temperature alarm\nselect oskadim where:\n"
              "\"oskadim:state\" equals \"STATE_ATTACHED\", \"STATE_FAILED\"\n\n");
    EXPECT_EQ(read_file(legacy / "saved_searches.txt"),
              "Saved Search: Failed\nselect oskadim where:\n\"oskadim:state\" equals "
              "\"STATE_FAILED\"\n\nSaved Search: Broken\nCould not parse query\n");
    EXPECT_EQ(sqlite3_cli(data / "clients.dat", "select count(*) from saved_search;"), "0");
    EXPECT_EQ(sqlite3_cli(legacy / "clients.dat", "select count(*) from saved_search;"), "2");

    AttrHistoryLite row;
    ASSERT_TRUE(row.ParseFromString(read_blob(data / "history.dat", 1)));
    EXPECT_EQ(row.pmbw_value(0), 1000000);
    EXPECT_EQ(row.pmbw_value(1), 2000000);
    EXPECT_EQ(row.pmbw_value(2), 3);  // no lmbr entry: left alone
    EXPECT_FLOAT_EQ(row.lmbw_value(1), 2000000.0f);
    EXPECT_FLOAT_EQ(row.lmbw_value(2), 3.0f);
    EXPECT_FLOAT_EQ(row.lmbr_value(0), 500000.0f);
    EXPECT_EQ(read_blob(data / "history.dat", 2), "garbage");

    EXPECT_FALSE(db_upgrade::is_needed(dir.path()));  // never twice
}

TEST_F(legacy_folder, a_missing_store_fails_the_run_and_leaves_the_rest) {
    full_release();
    fs::remove(data / "m512.dat");
    EXPECT_FALSE(db_upgrade::run_upgrade(dir.path()));
    EXPECT_FALSE(fs::exists(data / "m7.dat"));
    EXPECT_FALSE(fs::exists(data / "m8.dat"));
    // Copied before the failure, never re-keyed.
    EXPECT_EQ(sqlite3_cli(data / "m3.dat", "select count(*) from mobj_4;"), "2");
    EXPECT_TRUE(fs::exists(data / "cfg.dat"));  // later steps still ran
    EXPECT_FALSE(db_upgrade::is_needed(dir.path()));
}

TEST_F(legacy_folder, a_query_of_the_wrong_kind_ends_the_run) {
    full_release();
    exec_sql(
        data / "m2048.dat",
        "insert into mobj_2048 values (4, '{\"object\": 7, \"match\": []}', 'n', 'd', 'bob');");
    EXPECT_FALSE(db_upgrade::run_upgrade(dir.path()));
    // The saved searches come later and stay.
    EXPECT_EQ(sqlite3_cli(data / "clients.dat", "select count(*) from saved_search;"), "2");
}

TEST_F(legacy_folder, printouts_without_their_store_answer_false_and_leave_an_empty_file) {
    fs::create_directories(legacy);
    db_upgrade upgrade(dir.path());
    EXPECT_FALSE(upgrade.print_out_alerts());
    EXPECT_FALSE(upgrade.print_out_saved_searches());
    EXPECT_EQ(read_file(legacy / "alert_rules.txt"), "");
    EXPECT_TRUE(fs::exists(legacy / "saved_searches.txt"));
}

TEST(db_upgrade_keys, previous_keys_move_their_type_to_bit_48) {
    struct {
        std::int64_t key;
        int previous, next;
        std::int64_t expected;
    } cases[] = {
        {top(3) + 5, 4, 3, type_bits(3) + 5}, {top(11) + 9, 1024, 8, type_bits(8) + 9},
        {top(10), 512, 7, type_bits(7)},      {top(15) + 1, 16384, 12, type_bits(12) + 1},
        {42, 0, 2, type_bits(2) + 42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db_upgrade::convert_legacy_key(c.key, c.previous, c.next), c.expected)
            << c.previous;
}

class printer : public ::testing::Test {
protected:
    std::string print(const std::string& query) {
        std::ostringstream out;
        upgrade.parse_legacy_query(query, out);
        return out.str();
    }
    temp_dir dir{"printer"};
    db_upgrade upgrade{dir.path()};
};

TEST_F(printer, enumeration_names_hold_every_set) {
    std::size_t entries = 0;
    for (const auto& [attribute, names] : upgrade.enum_names()) entries += names.size();
    EXPECT_EQ(upgrade.enum_names().size(), 57u);
    EXPECT_EQ(entries, 494u);
    struct {
        const char* attribute;
        int value;
        const char* name;  // empty: no name
    } cases[] = {
        {"oskadim_state", 10, "STATE_ATTACHED"},
        {"oskadim_state", 15, ""},
        {"command_mobj_type", 512, ""},
        {"command_mobj_type", 32, ""},
        {"command_mobj_type", 16384, "MOBJ_TYPE_AGENT_PUSH_INFO"},
        {"oskadim_backstop_status", 0, ""},
        {"command_result", 10000, "CR_TRIM_SETTINGS_FAIL"},
        {"label_assoc_labelled_obj_type", 2048, "MOBJ_TYPE_ALERT_TRIGGER"},
        {"oskadim_governor_power_reg_lvl", 4, "WRL_HEAVY"},
        {"pci_adapter_brand", 4, "BRAND_OEM"},
    };
    for (const auto& c : cases) {
        const auto& names = upgrade.enum_names().at(c.attribute);
        const auto found = names.find(c.value);
        EXPECT_EQ(found == names.end() ? "" : found->second, c.name) << c.attribute << c.value;
    }
    EXPECT_EQ(upgrade.enum_names().count("oskadim:state"), 0u);
}

TEST_F(printer, queries_print_by_name_where_the_table_knows_the_value) {
    const std::string state = R"("id":"oskadim:state")";
    struct {
        std::string query;
        std::string printed;
    } cases[] = {
        {R"({"object":"host"})", ""},
        {R"({"match":[]})", ""},
        {R"({"match":null})", ""},
        {R"({"match":[{"expr":{"comparator":"=~",)" + state + R"(,"values":["10"]}}]})",
         "select oskadim where:\nerror parsing comparator \"STATE_ATTACHED\"\n"},
        {R"({"match":[{"expr":{"comparator":"!=",)" + state + R"(,"values":["ten","10 ","15"]}}]})",
         "select oskadim where:\n\"oskadim:state\" doesn't equal \"ten\", \"10 \", \"15\"\n"},
        {R"({"match":[{"expr":{"comparator":">","id":"oskadim:capacity","values":["10","20"]}}]})",
         "select oskadim where:\n\"oskadim:capacity\" is greater than \"10\", \"20\"\n"},
        {R"({"object":"pci_adapter","match":[7,{"other":1},)"
         R"({"expr":{"comparator":"==","id":"pci_adapter:family","values":["2"]}},)"
         R"({"expr":{"comparator":"&=","id":"pci_adapter:brand","values":["1",null,true]}}]})",
         "select pci_adapter where:\n\"pci_adapter:family\" equals \"FAMILY_ZYNDRA\"\n"
         "and \"pci_adapter:brand\" contains \"BRAND_VELTRA\", \"\", \"true\"\n"},
        {"/* saved */ {\"match\":[{\"expr\":{\"comparator\":\"<=\"," + state +
             ",\"values\":[\"20\"]}}]}",
         "select oskadim where:\n\"oskadim:state\" is less than or equal to \"STATE_ATTACHING\"\n"},
        {"{not json", "Could not parse query"},
    };
    for (const auto& c : cases) EXPECT_EQ(print(c.query), c.printed) << c.query;
}

TEST_F(printer, a_number_where_text_belongs_throws) {
    std::ostringstream out;
    EXPECT_THROW(upgrade.parse_legacy_query(R"({"object":7})", out), std::exception);
    EXPECT_THROW(upgrade.parse_legacy_query(
                     R"({"match":[{"expr":{"comparator":"==","id":"a:b","values":[10]}}]})", out),
                 std::exception);
}

}  // namespace
}  // namespace qvo::test

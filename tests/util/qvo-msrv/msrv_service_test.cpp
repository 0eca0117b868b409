// qvo-msrv as a service: start-up, serving, stores, stop.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "msrv_fixture.h"
#include "support/run_command.h"

namespace qvo::test {
namespace {

namespace fs = std::filesystem;

std::string listeners(int port) {
    bool ok = false;
    return run_command("ss -ltnH 'sport = :" + std::to_string(port) + "' | awk '{print $4}'", ok);
}

unsigned mode_of(const fs::path& p) {
    return static_cast<unsigned>(fs::status(p).permissions()) & 0777;
}

TEST(msrv_service, installed_service_serves_on_loopback_and_stops_on_sigterm) {
    msrv_fixture msrv;
    const int port = msrv_fixture::free_port();
    ASSERT_EQ(msrv.run({"-p", std::to_string(port)}).exit_code, 0);  // no server: written directly
    ASSERT_EQ(msrv.run({"-i"}).exit_code, 0);
    msrv.start({});
    EXPECT_EQ(msrv.wait_http(port), 404);  // no path table yet: every request is 404
    EXPECT_EQ(listeners(port), "127.0.0.1:" + std::to_string(port) + "\n");
    bool read = false;
    const auto status = run_command("cat \"$QVO_STATE_DIR\"/service-qvo-msrv.status.jsonl", read);
    EXPECT_NE(status.find("\"state\":2"), std::string::npos) << status;  // start pending
    EXPECT_NE(status.find("\"state\":4"), std::string::npos) << status;  // running
    EXPECT_EQ(msrv.stop(SIGTERM), 0);
    EXPECT_NE(msrv.log_text().find("Stopping qvo-msrv"), std::string::npos);
    EXPECT_EQ(msrv.run({"-n"}).exit_code, 0);
    EXPECT_EQ(msrv.run({"-n"}).exit_code, 2);
}

TEST(msrv_service, stores_are_created_owner_only_with_their_versions_and_seeds) {
    msrv_fixture msrv;
    ASSERT_EQ(msrv.run({"-d"}).exit_code, 0);
    EXPECT_EQ(mode_of(msrv.data()), 0700u);
    EXPECT_EQ(mode_of(msrv.data() / "cfg.dat"), 0600u);
    EXPECT_EQ(mode_of(msrv.data() / "idp.dat"), 0600u);
    EXPECT_EQ(msrv.sql("cfg.dat", "select max(version) from dbversion;"), "1");
    EXPECT_EQ(msrv.sql("idp.dat", "select max(version) from dbversion;"), "1");
    EXPECT_EQ(
        msrv.sql("cfg.dat", "select value from config where section='general' and key='port';"),
        "9051");
    EXPECT_EQ(msrv.sql("cfg.dat", "select count(*) from config where section='general';"), "14");
}

TEST(msrv_service, older_store_is_upgraded_keeping_rows_and_a_newer_one_refused) {
    msrv_fixture msrv;
    fs::create_directories(msrv.data());
    msrv.sql(
        "cfg.dat",
        "create table dbversion (version integer primary key, updated integer);"
        "insert into dbversion values (0, 0);"
        "create table config (config_key integer primary key autoincrement, section text, "
        "key text, value text, retired text);"
        "insert into config (section, key, value, retired) values ('general','port','9100','x');");
    ASSERT_EQ(msrv.run({"-d"}).exit_code, 0);
    EXPECT_EQ(msrv.sql("cfg.dat", "select value from config where key='port';"), "9100");
    EXPECT_EQ(msrv.sql("cfg.dat",
                       "select count(*) from pragma_table_info('config') where name='retired';"),
              "0");
    EXPECT_EQ(msrv.sql("cfg.dat", "select max(version) from dbversion;"), "1");

    msrv.sql("cfg.dat", "insert into dbversion values (2, 0);");
    EXPECT_EQ(msrv.run({"-d"}).exit_code, 255);
    EXPECT_EQ(msrv.sql("cfg.dat", "select max(version) from dbversion;"), "2");  // left as it was
    EXPECT_FALSE(fs::exists(msrv.data() / "cfg.corrupt_1"));
}

TEST(msrv_service, damaged_store_gives_way_to_the_start_up_backup) {
    msrv_fixture msrv;
    const int port = msrv_fixture::free_port();
    ASSERT_EQ(msrv.run({"-p", std::to_string(port)}).exit_code, 0);
    msrv.start({"-f"});
    ASSERT_EQ(msrv.wait_http(port), 404);
    // The first backup pass runs at start; wait for both copies.
    for (int i = 0; i < 600 && !fs::exists(msrv.data() / "idp.backup"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(msrv.data() / "cfg.backup"));
    EXPECT_EQ(msrv.stop(SIGINT), 0);
    std::ofstream(msrv.data() / "cfg.dat", std::ios::trunc) << std::string(16384, '#');
    fs::remove(msrv.data() / "cfg.dat-wal");
    fs::remove(msrv.data() / "cfg.dat-shm");
    ASSERT_EQ(msrv.run({"-d"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(msrv.data() / "cfg.corrupt_1"));
    EXPECT_EQ(msrv.sql("cfg.dat", "select value from config where key='port';"),
              std::to_string(port));
}

TEST(msrv_service, a_store_that_cannot_open_ends_the_start_up) {
    msrv_fixture msrv;
    const int port = msrv_fixture::free_port();
    ASSERT_EQ(msrv.run({"-p", std::to_string(port)}).exit_code, 0);
    msrv.sql("cfg.dat", "insert into dbversion values (2, 0);");  // newer than this program
    msrv.start({"-f"});
    EXPECT_TRUE(msrv.wait_log("Failed to open the server's stores."));
    EXPECT_NE(msrv.stop(0), 0);  // ended on its own, with a failure
    EXPECT_EQ(listeners(port), "");
}

// An earlier release's data folder is moved aside and carried over before
// the stores open; its label stores come back re-keyed.
TEST(msrv_service, earlier_release_data_is_upgraded_by_the_database_job) {
    msrv_fixture msrv;
    ASSERT_EQ(msrv.run({"-d"}).exit_code, 0);
    msrv.sql("m1.dat",
             "create table dbversion (version integer, updated integer);"
             "insert into dbversion values (1, 0);");
    const auto old_key = std::to_string((3LL << 56) + 5);
    msrv.sql("m4.dat",
             "create table mobj_4 (key integer); insert into mobj_4 values (" + old_key + ");");
    for (const char* type : {"8", "512", "1024"})
        msrv.sql(std::string("m") + type + ".dat",
                 std::string("create table mobj_") + type + " (key integer);");
    msrv.sql("m2048.dat", "create table mobj_2048 (a246 text, a248 text, a249 text, a252 text);");
    msrv.sql("clients.dat", "create table saved_search (name text, json_expression text);");
    msrv.sql("history.dat",
             "create table attr_history_oskadim (pk integer primary key, datapoints blob);");

    const auto r = msrv.run({"-d"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(fs::exists(msrv.data() / "data_legacy" / "m1024.dat"));
    EXPECT_FALSE(fs::exists(msrv.data() / "m1024.dat"));
    EXPECT_EQ(msrv.sql("m3.dat", "select key from mobj_3;"), std::to_string((3LL << 48) + 5));
    EXPECT_EQ(msrv.sql("cfg.dat", "select max(version) from dbversion;"), "1");
    EXPECT_TRUE(fs::exists(msrv.data() / "data_legacy" / "alert_rules.txt"));
    EXPECT_EQ(msrv.run({"-d"}).exit_code, 0);  // nothing left to upgrade
}

TEST(msrv_service, a_crash_leaves_a_report_named_after_the_program) {
    msrv_fixture msrv;
    const int port = msrv_fixture::free_port();
    ASSERT_EQ(msrv.run({"-p", std::to_string(port)}).exit_code, 0);
    const pid_t pid = msrv.start({"-f"});
    ASSERT_EQ(msrv.wait_http(port), 404);
    EXPECT_NE(msrv.stop(SIGSEGV), 0);
    const fs::path report = fs::path(std::getenv("QVO_STATE_DIR")) / "crash-dumps" /
                            ("qvo-msrv-" + std::to_string(pid) + "-0.dmp");
    EXPECT_TRUE(fs::exists(report)) << report;
}

}  // namespace
}  // namespace qvo::test

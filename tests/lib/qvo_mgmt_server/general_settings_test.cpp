// The configuration store and the typed general settings over it.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <thread>

#include "lib/qvo_mgmt_server/repository/general/config_repository.h"
#include "lib/qvo_mgmt_server/repository/general/general_cfg.h"
#include "lib/qvo_mgmt_server/repository/global_repository_mgr.h"
#include "lib/qvo_mgmt_server/repository/identities/idp_repository.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

class general_settings_test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(config_repository::initialize(dir.path(), nullptr)); }
    void TearDown() override { config_repository::reset_instance(); }
    std::string sql(const std::string& text) {
        return test::sqlite3_cli(dir.path() / "data" / "cfg.dat", text);
    }

    test::temp_dir dir{"cfg"};
    general_cfg_impl cfg;
};

TEST_F(general_settings_test, fresh_store_reads_the_seeded_defaults) {
    EXPECT_EQ(cfg.get_port(), 9051);
    EXPECT_EQ(cfg.get_agent_push_interval(), 15);
    EXPECT_EQ(cfg.get_attr_history_dtl(), 360);
    EXPECT_FALSE(cfg.get_advertise());
    EXPECT_FALSE(cfg.get_remote_enabled());
    EXPECT_EQ(cfg.get_operational_mode(), operational_mode::DEFAULT);
    EXPECT_FALSE(cfg.get_validate_hostname());
    EXPECT_TRUE(boost::logic::indeterminate(cfg.get_external_pki()));
    EXPECT_FALSE(cfg.get_first_time_setup_completed());
    EXPECT_FALSE(cfg.get_automatically_authorize_agents());
    EXPECT_EQ(cfg.get_host(), "");
    EXPECT_EQ(cfg.get_server_uuid(), "");
    EXPECT_EQ(sql("select count(*) from config;"), "15");
    EXPECT_EQ(sql("select distinct section from config order by 1;"), "db\ngeneral");
    EXPECT_EQ(test::file_mode(dir.path() / "data" / "cfg.dat"), 0600u);
}

TEST_F(general_settings_test, fallback_rows_and_missing_rows) {
    sql("delete from config where key='port'; update config set value=8000 where "
        "key='port_default';");
    EXPECT_EQ(cfg.get_port(), 8000);
    sql("delete from config where key='port_default';");
    EXPECT_EQ(cfg.get_port(), -1);
    sql("delete from config where key in ('remote_enabled','remote_enabled_default','advertise',"
        "'advertise_default');");
    EXPECT_FALSE(cfg.get_remote_enabled());  // both rows gone: off, not the -1 of a missing row
    EXPECT_FALSE(cfg.get_advertise());
    cfg.set_external_pki(false);
    EXPECT_FALSE(static_cast<bool>(cfg.get_external_pki()));
}

TEST_F(general_settings_test, url_setters_write_and_signal_only_on_change) {
    std::vector<general_cfg::url_component> seen;
    cfg.connect_url_changed([&](const general_cfg::url_component& c) { seen.push_back(c); });
    const auto key_before = sql("select config_key from config where key='port';");
    cfg.set_port(9051);
    EXPECT_EQ(sql("select config_key from config where key='port';"), key_before);
    cfg.set_port(9100);
    cfg.set_remote_enabled(true);
    cfg.set_remote_enabled(true);
    cfg.set_host("srv-a");
    EXPECT_EQ(seen,
              (std::vector<general_cfg::url_component>{general_cfg::url_component::port,
                                                       general_cfg::url_component::remote_enabled,
                                                       general_cfg::url_component::host}));
    EXPECT_EQ(sql("select value from config where section='general' and key='port';"), "9100");
    // A second object reads what the first wrote; only the first one's handlers ran.
    general_cfg_impl other;
    EXPECT_EQ(other.get_port(), 9100);
    EXPECT_EQ(sql("select count(*) from config where key='port';"), "1");
}

TEST_F(general_settings_test, designated_host_and_address_list_signals) {
    std::vector<std::string> set, cleared;
    int lists = 0;
    cfg.connect_designated_host_set([&](const std::string& h) { set.push_back(h); });
    cfg.connect_designated_host_cleared([&](const std::string& h) { cleared.push_back(h); });
    cfg.connect_url_changed([&](const general_cfg::url_component& c) {
        if (c == general_cfg::url_component::address_list) ++lists;
    });
    cfg.set_designated_host("a.lab", true);
    cfg.set_designated_host("", true);
    cfg.set_designated_host("b.lab", false);
    EXPECT_EQ(set, std::vector<std::string>{"a.lab"});
    EXPECT_EQ(cleared, std::vector<std::string>{"a.lab"});
    cfg.set_address_list("+b.lab", true);
    cfg.set_address_list("", true);
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(cfg.get_designated_host(),
              "");  // the reset clears it, with no designated-host signal
    EXPECT_EQ(cleared.size(), 1u);
}

TEST_F(general_settings_test, values_are_bound_not_spliced) {
    cfg.set_server_uuid("x'); drop table config; --");
    EXPECT_EQ(cfg.get_server_uuid(), "x'); drop table config; --");
    EXPECT_EQ(sql("select count(*) from config where section='general' and key='port';"), "1");
}

TEST(repository_manager_test, opens_both_stores_and_backs_them_up_at_start) {
    test::temp_dir dir{"mgr"};
    boost::asio::io_context io;
    auto mgr =
        std::make_shared<global_repository_mgr>(io, global_repository_mgr::backup_interval_ms);
    ASSERT_TRUE(mgr->initialize(dir.path()));
    EXPECT_EQ(mgr->repository_count(), 2u);
    EXPECT_EQ(test::sqlite3_cli(dir.path() / "data" / "idp.dat",
                                "select idp_key, name, type from base_idp;"),
              "1|Internal Identities|1");
    mgr->init();
    // The first pass comes at once; run the I/O service until both copies exist.
    for (int i = 0; i < 200 && !fs::exists(dir.path() / "data" / "idp.backup"); ++i)
        io.run_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "cfg.backup"));
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "idp.backup"));
    EXPECT_EQ(test::sqlite3_cli(dir.path() / "data" / "cfg.backup", "select count(*) from config;"),
              "15");
    mgr->shutdown();
    EXPECT_FALSE(config_repository::instance());
    EXPECT_FALSE(idp_repository::instance());
    EXPECT_EQ(mgr->repository_count(), 0u);
}

TEST(repository_manager_test, unusable_store_folder_fails_initialisation) {
    test::temp_dir dir{"mgr"};
    std::ofstream(dir.path() / "not-a-folder") << "x";
    std::ofstream(dir.path() / ".db_folder") << (dir.path() / "not-a-folder").string();
    global_repository_mgr mgr;
    EXPECT_FALSE(mgr.initialize(dir.path()));
    EXPECT_FALSE(config_repository::instance());
    mgr.shutdown();
}

}  // namespace
}  // namespace qvo

// The service in process: stops held by operations, stops during start-up,
// the host identity file, the configuration file and the legacy items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <regex>
#include <thread>

#include "lib/qvo_mgmt/app/app_settings.h"
#include "lib/qvo_mgmt/app/vm_identity.h"
#include "lib/qvo_mgmt/mobj/app_exit_hold.h"
#include "lib/qvo_mgmt/mobj/sdk_product.h"
#include "log_capture.h"
#include "support/rest_test_server.h"
#include "support/temp_dir.h"
#include "util/qvo-agent/agent_service.h"
#include "util/qvo-agent/legacy_items.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

class agent_service : public testing::Test {
protected:
    void SetUp() override {
        clear_product_registry();
        reset_app_exit_hold_for_test();
        app_settings::reset_for_test();
        service_base::reset_settings_dirs_for_test();
        setenv("QVO_HYPERVISOR", "none", 1);
        test::write_file(dir / "qvo-agent-cfg.xml", "<cfg/>");
    }
    void TearDown() override {
        unsetenv("QVO_HYPERVISOR");
        unsetenv("QVO_ADAPTERS_FIXTURE");
        reset_app_exit_hold_for_test();
    }
    std::shared_ptr<service> make(bool run_once = false) {
        return std::make_shared<service>(dir.path(), dir.path(), dir.path(), dir.path(), dir.path(),
                                         nullptr, run_once, false, "", false);
    }
    bool wait_for_log(const std::string& text) {
        for (int i = 0; i < 3000; ++i) {
            if (log.contains("DEBUG", text) || log.contains("INFO", text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    test::temp_dir dir{"svc"};
    test::log_capture log{"service"};
};

TEST_F(agent_service, a_stop_while_an_operation_holds_waits_for_the_release) {
    auto agent = make();
    ASSERT_TRUE(agent->configure());
    auto run = std::async(std::launch::async, [&] { return agent->run_(); });
    ASSERT_TRUE(wait_for_log("Running main event loop."));
    set_app_exit_hold(true, "firmware-update");
    agent->stop();
    EXPECT_TRUE(log.contains("INFO",
                             "Cannot exit at this time.  Operation in progress.  Future "
                             "commands have been disabled, and application will exit when "
                             "operations complete."));
    EXPECT_TRUE(new_operations_blocked());
    agent->stop();  // a second stop changes nothing
    set_app_exit_hold(false, "firmware-update");
    EXPECT_EQ(run.get(), 0);
    EXPECT_TRUE(log.contains("INFO", "qvo-agent service exiting."));
}

TEST_F(agent_service, a_stop_during_start_up_is_honoured) {
    auto agent = make();
    ASSERT_TRUE(agent->configure());
    agent->stop();
    EXPECT_EQ(agent->run_(), 0);
    EXPECT_FALSE(log.contains("DEBUG", "Running main event loop."));
    EXPECT_TRUE(log.contains("INFO", "qvo-agent service exiting."));
}

TEST_F(agent_service, without_the_management_product_the_run_ends_with_1) {
    auto agent =
        std::make_shared<service>(dir.path(), dir.path(), dir.path(), dir.path(), dir.path(),
                                  make_http_endpoint("localhost:9052"), false, false, "", false);
    ASSERT_TRUE(agent->configure());
    EXPECT_EQ(agent->run_(), 1);
    EXPECT_TRUE(log.contains("FATAL", "Veltra Management API not installed, exiting..."));
    EXPECT_TRUE(log.contains("INFO", "Running with simulator at localhost:9052"));
    EXPECT_TRUE(log.contains("WARN", "localhost:9052"));
    EXPECT_TRUE(
        log.contains("ERROR", "Failed to load uuid from simulator API, falling back to disk."));
}

TEST_F(agent_service, against_a_simulator_the_identity_is_the_simulated_hosts) {
    test::rest_test_server sim;
    Json::Value listing, host, ok;
    listing["status"] = 200;
    listing["json"].append("h1");
    host["status"] = 200;
    host["json"]["uuid"] = "sim-host-uuid";
    sim.route("GET", "/kbl/host", listing);
    sim.route("GET", "/kbl/host/h1", host);
    auto agent = std::make_shared<service>(
        dir.path(), dir.path(), dir.path(), dir.path(), dir.path(),
        make_http_endpoint("127.0.0.1:" + std::to_string(sim.port())), false, false, "", false);
    EXPECT_EQ(agent->get_host_uuid(), "sim-host-uuid");
    EXPECT_FALSE(fs::exists(dir / "qvo-agent-uuid")) << "the simulator's identity is not stored";

    // A host without a text uuid: the error, then the identity file.
    host["json"]["uuid"] = 7;
    sim.route("GET", "/kbl/host/h1", host);
    const std::string fallback = agent->get_host_uuid();
    EXPECT_EQ(fallback.size(), 36u);
    EXPECT_EQ(test::read_file(dir / "qvo-agent-uuid"), fallback);
    EXPECT_TRUE(
        log.contains("ERROR", "Failed to load uuid from simulator API, falling back to disk."));
}

TEST_F(agent_service, the_uuid_file_is_made_once_and_read_back) {
    auto agent = make();
    const std::string first = agent->get_host_uuid();
    EXPECT_TRUE(std::regex_match(first, std::regex("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$")))
        << first;
    EXPECT_EQ(test::read_file(dir / "qvo-agent-uuid"), first);
    EXPECT_EQ(fs::status(dir / "qvo-agent-uuid").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(log.contains("INFO", "UUID is " + first));
    EXPECT_EQ(make()->get_host_uuid(), first);
}

TEST_F(agent_service, uuid_file_contents_table) {
    const struct {
        const char* content;
        const char* uuid;  // null: a new one is made and stored
    } cases[] = {{"abc\n", "abc"}, {"  xyz  tail", "xyz"}, {"", nullptr}, {" \n\t ", nullptr}};
    for (const auto& c : cases) {
        test::write_file(dir / "qvo-agent-uuid", c.content);
        const std::string uuid = make(true)->get_host_uuid();
        if (c.uuid) {
            EXPECT_EQ(uuid, c.uuid);
            EXPECT_EQ(test::read_file(dir / "qvo-agent-uuid"), c.content);
        } else {
            EXPECT_EQ(uuid.size(), 36u) << "a blank file gets a new identity";
            EXPECT_EQ(test::read_file(dir / "qvo-agent-uuid"), uuid);
        }
    }
    EXPECT_FALSE(log.contains("INFO", "UUID is ")) << "run once does not log the uuid";
}

TEST_F(agent_service, inside_a_virtual_machine_the_identity_comes_from_the_adapter) {
    test::write_file(dir / "adapters.json", R"([{"name": "eth0", "mac": "52:54:00:12:34:56"}])");
    setenv("QVO_ADAPTERS_FIXTURE", (dir / "adapters.json").c_str(), 1);
    unsetenv("QVO_HYPERVISOR");
    std::string vendor;
    if (!get_hypervisor_vendor(vendor)) GTEST_SKIP() << "this machine reports no hypervisor";
    EXPECT_EQ(make()->get_host_uuid(), "525400123456" + std::string(32, '0'));
    EXPECT_FALSE(fs::exists(dir / "qvo-agent-uuid"));
}

TEST(app_settings_file, elements_table) {
    const struct {
        const char* xml;
        std::uint64_t mask;
        bool discovery;
        int interval;
        bool smtp;
    } cases[] = {
        {"<any/>", all_command_types, true, 1800, false},
        {"<r><disabled-commands><command>UPDATE_FW_NMX</command><command>FORMAT_NMX</command>"
         "<command>REBOOT</command></disabled-commands></r>",
         all_command_types & ~0xCull, true, 1800, false},
        {"<r><quorvic-discovery-enabled>TRUE</quorvic-discovery-enabled></r>", all_command_types,
         true, 1800, false},
        {"<r><quorvic-discovery-enabled>yes</quorvic-discovery-enabled></r>", all_command_types,
         false, 1800, false},
        {"<r><quorvic-discovery-enabled></quorvic-discovery-enabled></r>", all_command_types, true,
         1800, false},
        {"<r><bugreport-push-interval>0</bugreport-push-interval></r>", all_command_types, true,
         1800, false},
        {"<r><bugreport-push-interval>-5</bugreport-push-interval></r>", all_command_types, true,
         1800, false},
        {"<r><bugreport-push-interval>abc</bugreport-push-interval></r>", all_command_types, true,
         1800, false},
        {"<r><bugreport-push-interval>600s</bugreport-push-interval></r>", all_command_types, true,
         600, false},
        {"<r><smtp-settings><server><hostname>m</hostname></server></smtp-settings></r>",
         all_command_types, true, 1800, true},
    };
    test::temp_dir dir("cfg");
    test::log_capture log("app_settings");
    for (const auto& c : cases) {
        app_settings::reset_for_test();
        test::write_file(dir / "c.xml", c.xml);
        ASSERT_TRUE(app_settings::instance()->read_config((dir / "c.xml").string())) << c.xml;
        const auto s = app_settings::instance();
        EXPECT_EQ(s->command_mask, c.mask) << c.xml;
        EXPECT_EQ(s->discovery_enabled, c.discovery) << c.xml;
        EXPECT_EQ(s->bugreport_push_interval, c.interval) << c.xml;
        EXPECT_EQ(s->smtp != nullptr, c.smtp) << c.xml;
    }
    EXPECT_TRUE(log.contains("INFO", "Disabled command: REBOOT"));
    EXPECT_TRUE(log.contains("INFO", "Disabled command: FORMAT_NMX"));
    app_settings::reset_for_test();
    test::write_file(dir / "c.xml", "<!-- only a comment -->");
    EXPECT_FALSE(app_settings::instance()->read_config((dir / "c.xml").string()));
    EXPECT_EQ(flags_to_string(command_type_names, 21, 0xC), "FORMAT_NMX, UPDATE_FW_NMX");
}

TEST(legacy_items, credential_folders_writable_by_others_are_left_alone) {
    test::temp_dir dir("legacy");
    fs::create_directories(dir / "keys");
    chmod((dir / "keys").c_str(), 0700);
    EXPECT_TRUE(trusted_credential_folder(dir / "keys"));
    chmod((dir / "keys").c_str(), 0777);
    EXPECT_FALSE(trusted_credential_folder(dir / "keys"));
    fs::create_symlink(dir / "elsewhere", dir / "link");
    EXPECT_FALSE(trusted_credential_folder(dir / "link"));
}

}  // namespace
}  // namespace qvo

// The real qvo-agent binary: its command line, console and service runs.
#include <gtest/gtest.h>
#include <json/json.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "agent_process.h"
#include "lib/qvo_mgmt/mgmt_attr/access_key_file.h"
#include "platform/places/places.h"
#include "platform/win32/event_log.h"
#include "platform/win32/service_control.h"
#include "support/rest_test_server.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

class agent_binary : public testing::Test {
protected:
    test::agent_install agent;
    std::vector<std::string> env{"QVO_HYPERVISOR=none"};

    bool journal_has(const std::string& text) {
        for (const auto& e : win32::read_event_journal())
            for (const auto& s : e.strings)
                if (s.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(agent_binary, option_tables_give_their_texts_and_codes) {
    const struct {
        std::vector<std::string> args;
        int code;
        const char* in_err;
        const char* not_in_err;
    } cases[] = {
        {{"-hprivate"}, -1, "Private Options:", nullptr},
        {{"--help=private"}, -1, "-h[private], --help[=private]", nullptr},
        {{"-h", "private"},
         -1,
         "   -h, --help            Print the help menu then exit.\n",
         "Private Options:"},
        {{"-i", "-u"}, -1, "May not use -u in conjunction with -i\n\nVeltrano ", nullptr},
        {{"-u", "-i"}, -1, "May not use -i in conjunction with -u\n\n", nullptr},
        {{"-x"}, -1, "unknown option -- xInvalid option ?\nVeltrano ", nullptr},
        {{"--ver"}, -1, "ambiguous option -- verInvalid option ?\n", nullptr},
        {{"--outfile"}, -1, "option requires an argument -- outfileInvalid option ?\n", nullptr},
        {{"--verify-assert-is-disabled"}, 0, nullptr, "usage:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agent.run(c.args, env), c.code) << c.args[0];
        if (c.in_err) {
            EXPECT_NE(agent.err_text().find(c.in_err), std::string::npos) << agent.err_text();
        }
        if (c.not_in_err) {
            EXPECT_EQ(agent.err_text().find(c.not_in_err), std::string::npos) << c.args[0];
        }
    }
    EXPECT_EQ(agent.run({"-v"}, env), 0);
    EXPECT_TRUE(std::regex_match(
        agent.out_text(),
        std::regex("Veltrano .*qvo-agent utility \\(3\\.12\\.0\\.60 [0-9a-f]{12}\\)\n")))
        << agent.out_text();
}

TEST_F(agent_binary, foreground_runs_frames_and_stops_cleanly_on_ctrl_c) {
    agent.start({"-f", "--verbose"}, env);
    ASSERT_TRUE(agent.wait_for_output("Next herald update interval: 31556926")) << agent.out_text();
    EXPECT_NE(agent.out_text().find("no herald is configured"), std::string::npos);
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait(), 0);
    const std::string out = agent.out_text();
    EXPECT_NE(out.find("Agent run thread interrupted"), std::string::npos) << out;
    EXPECT_NE(out.find("qvo-agent service exiting."), std::string::npos) << out;
}

TEST_F(agent_binary, run_once_runs_one_frame_and_ends) {
    EXPECT_EQ(agent.run({"-r", "--verbose"}, env), 0);
    const std::string out = agent.out_text();
    EXPECT_NE(out.find("Next herald update interval: 31556926"), std::string::npos) << out;
    EXPECT_NE(out.find("qvo-agent service exiting."), std::string::npos) << out;
    EXPECT_EQ(out.find("sleeping for"), std::string::npos);
    EXPECT_EQ(out.find("UUID is "), std::string::npos) << "run once does not log the uuid";
    EXPECT_EQ(out.find("terminated"), std::string::npos);
}

TEST_F(agent_binary, install_then_service_mode_until_sigterm_then_uninstall) {
    ASSERT_EQ(agent.run({"-i"}, env), 0) << agent.out_text() << agent.err_text();
    EXPECT_EQ(agent.run({"-i"}, env), 1);
    bool listed = false;
    for (const auto& s : win32::installed_services())
        if (s.name == "qvo-agent" && s.display_name == "qvo-agent") listed = true;
    EXPECT_TRUE(listed);

    agent.start({}, env);
    const fs::path status_file = platform::state_dir() / "service-qvo-agent.status.jsonl";
    const fs::path log_file = agent.root() / "ProgramData/qvo-logs/qvo-agent.log";
    const auto log_has = [&](const std::string& text) {
        return test::read_file(log_file).find(text) != std::string::npos;
    };
    for (int i = 0; i < 3000 && !log_has("Running main event loop.") && !log_has("UUID is "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(log_has("UUID is ")) << test::read_file(log_file) << agent.err_text();
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err_text();
    EXPECT_TRUE(log_has("qvo-agent service exiting.")) << test::read_file(log_file);

    std::vector<int> states;
    std::istringstream lines(test::read_file(status_file));
    for (std::string line; std::getline(lines, line);) {
        Json::Value v;
        std::istringstream in(line);
        Json::CharReaderBuilder builder;
        std::string errors;
        if (Json::parseFromStream(builder, in, &v, &errors)) states.push_back(v["state"].asInt());
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), 2);                                         // start pending
    EXPECT_NE(std::find(states.begin(), states.end(), 4), states.end());  // running
    EXPECT_EQ(states.back(), 1);                                          // stopped

    EXPECT_EQ(agent.run({"-u"}, env), 0);
    EXPECT_EQ(agent.run({"-u"}, env), 2);
}

TEST_F(agent_binary, a_broken_or_missing_configuration_ends_the_run_with_1) {
    test::write_file(agent.runtime() / "qvo-agent-cfg.xml", "<qvo-agent-cfg><unclosed>");
    EXPECT_EQ(agent.run({"-f"}, env), 1);
    EXPECT_NE(agent.out_text().find("Failed to load agent config ("), std::string::npos)
        << agent.out_text();
    EXPECT_TRUE(journal_has("Failed to load agent config ("));
    EXPECT_TRUE(journal_has("Unable to open service config file: "));
}

TEST_F(agent_binary, a_console_run_without_log_configuration_ends_with_1) {
    fs::remove_all(agent.resources() / "logcfg");
    EXPECT_EQ(agent.run({"-f"}, env), 1);
    const std::string err = agent.err_text();
    EXPECT_NE(err.find("Missing required file: "), std::string::npos) << err;
    EXPECT_NE(
        err.find("Specified config directory appears to be missing critical items, exiting.\n"),
        std::string::npos);
}

TEST_F(agent_binary, dump_mode_needs_its_key_and_reports_what_is_absent) {
    EXPECT_EQ(agent.run({"-o", (agent.root() / "dump.bin").string()}, env), 1);
    EXPECT_NE(agent.out_text().find("FATAL"), std::string::npos);
    EXPECT_NE(agent.out_text().find("Failed to load dump to disk configuration key, exiting..."),
              std::string::npos)
        << agent.out_text();
    EXPECT_FALSE(fs::exists(agent.root() / "dump.bin"));

    AgentAccessKey key;
    key.set_hostname("dump");
    key.set_port(0);
    key.set_auth_user("user");
    key.set_auth_pass("pass");
    key.set_use_ssl(false);
    ASSERT_TRUE(agent_key_writer::write_key(agent.resources() / "diskdump.cfg", key));
    EXPECT_EQ(agent.run({"-o", (agent.root() / "dump.bin").string()}, env), 1);
    EXPECT_NE(agent.out_text().find("FATAL"), std::string::npos);
    EXPECT_NE(agent.out_text().find("nothing was written to"), std::string::npos)
        << agent.out_text();
    EXPECT_FALSE(fs::exists(agent.root() / "dump.bin"));
}

TEST_F(agent_binary, against_a_simulator_the_management_product_is_read_over_rest) {
    test::rest_test_server simulator;
    Json::Value ok;
    ok["status"] = 200;
    ok["json"]["retval"] = 0;
    simulator.route("GET", "/mgmt", ok);
    const std::string endpoint = "-s127.0.0.1:" + std::to_string(simulator.port());
    EXPECT_EQ(agent.run({"-r", endpoint}, env), 0) << agent.out_text();
    const std::string out = agent.out_text();
    EXPECT_NE(out.find("Running with simulator at 127.0.0.1:" + std::to_string(simulator.port())),
              std::string::npos);
    EXPECT_NE(out.find("WARN"), std::string::npos);
    EXPECT_NE(out.find("SDK: management library initialized."), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to load uuid from simulator API, falling back to disk."),
              std::string::npos);
    EXPECT_EQ(simulator.count("GET", "/mgmt"), 1u);
}

}  // namespace
}  // namespace qvo

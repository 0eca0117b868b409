// Configuration runs against a running server: the hand-over, its refusals
// and its recovery from a writer that died holding the lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/qvo_mgmt_server/remote/msrv_url.h"
#include "msrv_fixture.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "util/qvo-msrv/bootstrap_config/config_handover.h"

namespace qvo::test {
namespace {

std::string listener_pids(int port) {
    bool ok = false;
    return run_command("ss -ltnpH 'sport = :" + std::to_string(port) + "' | grep -o 'pid=[0-9]*'",
                       ok);
}

class msrv_config : public ::testing::Test {
protected:
    void SetUp() override {
        port = msrv_fixture::free_port();
        ASSERT_EQ(msrv.run({"-p", std::to_string(port)}).exit_code, 0);
        pid = msrv.start({"-f", "--verbose"});
        ASSERT_EQ(msrv.wait_http(port), 404);
        ASSERT_TRUE(msrv.wait_log("config watchdog waiting for data."));
    }
    void TearDown() override { EXPECT_EQ(msrv.stop(SIGINT), 0); }

    msrv_fixture msrv;
    int port = 0;
    pid_t pid = -1;
};

TEST_F(msrv_config, new_port_is_handed_over_and_the_same_process_listens_there) {
    const int next = msrv_fixture::free_port();
    const auto r = msrv.run({"-p", std::to_string(next)});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(msrv.wait_http(next), 404);
    EXPECT_TRUE(msrv.wait_log("Restarting qvo-msrv"));
    EXPECT_EQ(listener_pids(next), "pid=" + std::to_string(pid) + "\n");
    EXPECT_EQ(listener_pids(port), "");
    // The published URLs follow.
    EXPECT_EQ(msrv.run({"-u"}).out, "http://localhost:" + std::to_string(next) + "\n");
    EXPECT_EQ(msrv.run({"-l"}).out, "http://localhost:" + std::to_string(next) + "\n");
}

TEST_F(msrv_config, refused_changes_leave_the_server_as_it_was) {
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-p", std::to_string(port)}, "Specified port is unavailable."},
        {{"--address-list=127.0.0.1,srv-a"}, "Invalid remote access address list: 127.0.0.1,srv-a"},
        {{"-k", "/nonexistent/key.pem", "-C", "/nonexistent/cert.pem"},
         "You must specify: host, private key, and SSL certificate"},
    };
    for (const auto& c : cases) {
        const auto r = msrv.run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args.front();
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    EXPECT_EQ(msrv.wait_http(port), 404);
    EXPECT_EQ(msrv.log_text().find("Restarting"), std::string::npos);
}

TEST_F(msrv_config, change_needing_no_restart_is_applied_without_one) {
    const auto r = msrv.run({"-A"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(
        msrv.sql("cfg.dat", "select value from config where key='automatically_authorize_agents';"),
        "1");
    const auto shown = msrv.run({"-x"});
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_NE(shown.out.find("The access address list for remote agents: "), std::string::npos);
    EXPECT_EQ(msrv.log_text().find("Restarting"), std::string::npos);
}

TEST_F(msrv_config, writer_killed_while_holding_the_lock_blocks_no_later_hand_over) {
    const pid_t parent = ::getpid();
    const pid_t writer = ::fork();
    if (writer == 0) {
        die_with_parent(parent);
        platform::named_mapping mapping;
        if (mapping.open(handover_segment_name, sizeof(handover_block)) != 0) ::_exit(2);
        auto* block = static_cast<handover_block*>(mapping.data());
        platform::shared_mutex_lock(block->writers);
        platform::shared_mutex_lock(block->data);
        ::pause();
        ::_exit(0);
    }
    // Wait until the writer holds the lock, then kill it.
    {
        platform::named_mapping mapping;
        ASSERT_EQ(mapping.open(handover_segment_name, sizeof(handover_block)), 0);
        auto* block = static_cast<handover_block*>(mapping.data());
        for (int i = 0; i < 600; ++i) {
            if (!platform::shared_mutex_timed_lock(block->writers, std::chrono::milliseconds(10)))
                break;
            platform::shared_mutex_unlock(block->writers);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    const int next = msrv_fixture::free_port();
    const auto r = msrv.run({"-p", std::to_string(next)});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("No acknowledgment"), std::string::npos) << r.out;
    EXPECT_EQ(msrv.wait_http(next), 404);
}

}  // namespace
}  // namespace qvo::test

namespace qvo::test {
namespace {

TEST_F(msrv_config, remote_access_restarts_onto_all_addresses_with_tls) {
    const auto cert = msrv.runtime() / "ssl" / "default" / "server_cert.pem";
    ASSERT_EQ(msrv.run({"-R"}).exit_code, 0);
    ASSERT_TRUE(msrv.wait_log("Restarting qvo-msrv"));
    EXPECT_EQ(msrv.wait_http(port, true, cert.string()), 404);
    bool ok = false;
    EXPECT_EQ(
        run_command("ss -ltnH 'sport = :" + std::to_string(port) + "' | awk '{print $4}'", ok),
        "0.0.0.0:" + std::to_string(port) + "\n");
    EXPECT_EQ(::access(cert.c_str(), R_OK), 0);
    EXPECT_EQ(std::filesystem::status(msrv.runtime() / "ssl" / "default" / "server_key.pem")
                      .permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto old_protocol =
        run_command("openssl s_client -brief -tls1_1 -connect 127.0.0.1:" + std::to_string(port) +
                        " </dev/null 2>&1",
                    ok);
    EXPECT_EQ(old_protocol.find("CONNECTION ESTABLISHED"), std::string::npos);

    // Materials of the administrator's own, made by openssl.
    const auto dir = msrv.runtime().parent_path();
    run_command(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
            (dir / "own.key").string() + " -out " + (dir / "own.pem").string() + " 2>/dev/null",
        ok);
    ASSERT_TRUE(ok);
    auto r = msrv.run({"-R", "-Hlocalhost", "-k", (dir / "missing.key").string(), "-C",
                       (dir / "own.pem").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("File does not exist: "), std::string::npos) << r.out;
    r = msrv.run(
        {"-R", "-Hlocalhost", "-k", (dir / "own.key").string(), "-C", (dir / "own.pem").string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(msrv.sql("cfg.dat",
                       "select value from config where key in ('ssl_cert','private_key',"
                       "'external_pki') order by key;"),
              "1\npk.own.key\ncert.own.pem");
    // The listener takes the new certificate: only it verifies now.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int code = 0;
    while (std::chrono::steady_clock::now() < until && code != 404) {
        code =
            std::atoi(run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 5 --cacert " +
                                      (dir / "own.pem").string() +
                                      " https://127.0.0.1:" + std::to_string(port) + "/",
                                  ok)
                          .c_str());
        if (code != 404) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(code, 404);
}

}  // namespace
}  // namespace qvo::test

// The management gatherer: the utility's archive moved into the report, the
// agent's folders collected without access keys, and the utility's failures
// logged without stopping the gathering.
#include "lib/qvo_mgmt/bug_report/mgmt_bug_report_gatherer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "log_capture.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

// A report being generated in a test folder; collect_file copies like the
// real service does.
struct fake_report : bug_report_service {
    explicit fake_report(const fs::path& root) : root_(root), output_(root / "out") {
        fs::create_directories(output_);
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "logs");
    }
    fs::path get_runtime_data_dir() const override { return root_ / "runtime"; }
    fs::path get_temp_dir() const override { return root_ / "tmp"; }
    fs::path get_log_dir() const override { return root_ / "logs"; }
    const fs::path& get_output_dir() const override { return output_; }
    std::uint64_t collect_file(const fs::path& path) override {
        collected.push_back(path);
        std::error_code ec;
        fs::copy(path, output_ / path.filename(), fs::copy_options::recursive, ec);
        return ec ? 90004 : 0;
    }
    fs::path root_, output_;
    std::vector<fs::path> collected;
};

// Puts an executable qvo-bugreport script first on PATH for the test.
class gatherer_test : public testing::Test {
protected:
    void SetUp() override {
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        fs::create_directories(dir / "bin");
        setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
    void utility(const std::string& body) {
        const fs::path script = dir / "bin" / "qvo-bugreport";
        test::write_file(script, "#!/bin/sh\n" + body + "\n");
        ::chmod(script.c_str(), 0755);
    }
    test::temp_dir dir{"gatherer"};
    std::string old_path;
    test::log_capture log{"mgmt_bug_report_gatherer"};
};

TEST_F(gatherer_test, the_utilitys_archive_and_the_agent_folders_enter_the_report) {
    auto report = std::make_shared<fake_report>(dir.path());
    utility(
        "echo collecting...\n"
        "echo x > qvo-bugreport-20261218_host-a.tar.bz2\n"
        "echo \"Archive written to $PWD/qvo-bugreport-20261218_host-a.tar.bz2\"\n"
        "echo later qvo-bugreport-20261219_other.zip");
    test::write_file(dir / "logs" / "qvo-agent.log", "log");
    fs::create_directories(dir / "runtime" / "data");
    fs::create_directories(dir / "runtime" / "agent_keys" / "cm_certs");
    test::write_file(dir / "runtime" / "agent_keys" / "server.key", "secret");
    test::write_file(dir / "runtime" / "agent_keys" / "old.aky", "secret");
    test::write_file(dir / "runtime" / "agent_keys" / "cm_certs" / "ca.pem", "cert");
    test::write_file(dir / "runtime" / "agent_keys" / "cm_certs" / "nested.key", "secret");

    mgmt_bug_report_gatherer gatherer;
    EXPECT_EQ(gatherer.name(), "management");
    EXPECT_EQ(gatherer.gather(report), 0u);
    EXPECT_TRUE(fs::exists(dir / "out" / "qvo-bugreport-20261218_host-a.tar.bz2"));
    EXPECT_FALSE(fs::exists(dir / "tmp" / "qvo-bugreport-20261218_host-a.tar.bz2")) << "moved";
    EXPECT_TRUE(fs::exists(dir / "out" / "logs" / "qvo-agent.log"));
    EXPECT_TRUE(fs::exists(dir / "out" / "data"));
    EXPECT_TRUE(fs::exists(dir / "out" / "agent_keys" / "cm_certs" / "ca.pem"));
    EXPECT_FALSE(fs::exists(dir / "out" / "agent_keys" / "server.key"));
    EXPECT_FALSE(fs::exists(dir / "out" / "agent_keys" / "old.aky"));
    EXPECT_FALSE(fs::exists(dir / "out" / "agent_keys" / "cm_certs" / "nested.key"));
    EXPECT_TRUE(log.contains("DEBUG", "qvo-bugreport: collecting..."));
    EXPECT_FALSE(log.contains("DEBUG", "qvo-bugreport: later")) << "the first match ends the read";
}

TEST_F(gatherer_test, failures_of_the_utility_are_logged_and_the_gathering_goes_on) {
    const struct {
        const char* body;  // null: no utility at all
        const char* logged;
    } cases[] = {
        {"echo qvo-bugreport-20261218_a.tar.bz2; exit 1",
         "System log process failed. Executable: "},
        {"echo nothing here", "failed to find qvo-bugreport filename in output of qvo-bugreport"},
    };
    for (const auto& c : cases) {
        auto report = std::make_shared<fake_report>(dir.path());
        utility(c.body);
        EXPECT_EQ(mgmt_bug_report_gatherer().gather(report), 0u);
        EXPECT_TRUE(log.contains("ERROR", c.logged)) << c.body;
        EXPECT_EQ(report->collected.size(), 2u) << "the log and data folders still come";
    }
    fs::remove(dir / "bin" / "qvo-bugreport");
    // A utility in the current folder is not run: only the agent's folder and
    // absolute PATH folders are searched.
    utility("exit 0");
    fs::rename(dir / "bin" / "qvo-bugreport", dir / "qvo-bugreport");
    setenv("PATH", ("bin-not-absolute:" + old_path).c_str(), 1);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    mgmt_bug_report_gatherer().run_qvo_bug_report(std::make_shared<fake_report>(dir.path()));
    fs::current_path(cwd);
    EXPECT_TRUE(log.contains("ERROR", "Failed to locate the qvo-bugreport executable: "));
}

TEST(bug_report_output, archive_names_table) {
    const struct {
        const char* output;
        const char* path;
    } cases[] = {
        {"done: /tmp/qvo-bugreport-20261218_host-a.tar.bz2\n",
         "/tmp/qvo-bugreport-20261218_host-a.tar.bz2"},
        {"qvo-bugreport-20261218.zip\n", ""},  // no tag separator before the extension
        {"qvo-bugreport-2026121_x.tar.bz2\n", ""},
        {"qvo-bugreport-20261218_x\n", ""},
        {"qvo-bugreport-20261218.host.zip\n", "qvo-bugreport-20261218.host.zip"},
        {"a\nqvo-bugreport-20261218_1.zip\nqvo-bugreport-20261218_2.zip\n",
         "qvo-bugreport-20261218_1.zip"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.output);
        EXPECT_EQ(parse_path_from_bug_report_output(in).string(), c.path) << c.output;
    }
}

TEST(bug_report_gatherers, the_registry_runs_gatherers_in_order_until_one_stops) {
    struct named : bug_report_gatherer {
        explicit named(std::string n) : n_(std::move(n)) {}
        const std::string& name() const override { return n_; }
        std::uint64_t gather(std::shared_ptr<bug_report_service>) override { return 0; }
        std::string n_;
    };
    clear_bug_report_gatherers_for_test();
    for (const char* n : {"a", "b", "c"}) register_bug_report_gatherer(std::make_shared<named>(n));
    std::string seen;
    for_each_bug_report_gatherer([&](const std::shared_ptr<bug_report_gatherer>& g) {
        seen += g->name();
        return g->name() != "b";
    });
    EXPECT_EQ(seen, "ab");
    clear_bug_report_gatherers_for_test();
}

}  // namespace
}  // namespace qvo

// The zeroconf publisher against a real avahi-daemon on a private system bus
// (the ctest fixture "avahi"), seen with avahi-browse and challenged with
// avahi-publish-service.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/qvo_mgmt_server/remote/zeroconf_publisher.h"
#include "lib/qvo_mgmt_server/repository/general/config_repository.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// The responder's client libraries keep a few allocations of their own for
// the life of the process; they are not this program's to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdns_sd.so\nleak:libavahi-client.so\nleak:libavahi-common.so\n"
           "leak:libdbus-1.so\n";
}
#endif

namespace qvo {
namespace {

// Held for the whole run, so that the library stays mapped after the
// publisher unloads it and a leak report can name it.
void* const dns_sd_library = ::dlopen("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL);

// avahi-browse's parseable names: "\." "\\" and "\DDD" stand for bytes.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3)));
            i += 3;
        } else if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else {
            out += s[i];
        }
    }
    return out;
}

// Names and ports of the resolved "_qvomgmt_http._tcp" services.
std::set<std::string> browse() {
    bool ok = false;
    const auto out = test::run_command("avahi-browse -rtp _qvomgmt_http._tcp 2>/dev/null", ok);
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, ';');) f.push_back(x);
        if (f.size() >= 9 && f[0] == "=") names.insert(unescape(f[3]) + " port " + f[8]);
    }
    return names;
}

// Browses until `wanted` says yes, for at most a minute.
bool browse_until(const std::function<bool(const std::set<std::string>&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (wanted(browse())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void fixture(const char* command) {
    bool ok = false;
    const auto out = test::run_command(
        std::string(QVO_AVAHI_FIXTURE) + " " + command + " " + QVO_AVAHI_DIR + " 2>&1", ok);
    ASSERT_TRUE(ok) << out;
}

class zeroconf_avahi : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's bus and daemon; the compatibility layer's notice
        // about itself is not wanted in the output.
        setenv("DBUS_SYSTEM_BUS_ADDRESS",
               (std::string("unix:path=") + QVO_AVAHI_DIR + "/system_bus_socket").c_str(), 1);
        setenv("QVO_AVAHI_PID_FILE", "/run/avahi-daemon/pid", 1);
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        ASSERT_TRUE(config_repository::initialize(dir.path(), nullptr));
        zeroconf_publisher_win::responder_wait = std::chrono::milliseconds(100);
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        base =
            std::string("QvoQuorvic@") + (std::strlen(host) <= 43 ? host : "localhost") + ":9051";
    }
    void TearDown() override {
        if (rival > 0) {
            ::kill(rival, SIGTERM);
            ::waitpid(rival, nullptr, 0);
        }
        config_repository::reset_instance();
    }
    static bool has(const std::set<std::string>& names, const std::string& name) {
        return names.count(name + " port 9051") != 0;
    }

    test::temp_dir dir{"zeroconf_avahi"};
    std::string base;
    pid_t rival = -1;
};

TEST_F(zeroconf_avahi, advertised_name_is_browsable_and_withdrawn_on_stop) {
    zeroconf_publisher_win publisher;
    ASSERT_TRUE(publisher.start());
    EXPECT_TRUE(browse_until([&](const auto& n) { return has(n, base); }));
    publisher.stop();
    EXPECT_TRUE(browse_until([&](const auto& n) { return !has(n, base); }));
}

TEST_F(zeroconf_avahi, a_name_taken_by_another_service_is_renamed) {
    rival = ::fork();
    if (rival == 0) {
        // Another server's port: the same name with other data is a conflict.
        ::execlp("avahi-publish-service", "avahi-publish-service", base.c_str(),
                 "_qvomgmt_http._tcp", "9052", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(browse_until([&](const auto& n) { return n.count(base + " port 9052") != 0; }));
    zeroconf_publisher_win publisher;
    ASSERT_TRUE(publisher.start());
    EXPECT_TRUE(browse_until([&](const auto& n) { return has(n, base + "#1"); }));
    EXPECT_EQ(publisher.collisions(), 1);
    publisher.stop();
}

TEST_F(zeroconf_avahi, a_restarted_responder_gets_the_service_again) {
    zeroconf_publisher_win publisher;
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(browse_until([&](const auto& n) { return has(n, base); }));
    fixture("restart-daemon");
    EXPECT_TRUE(browse_until([&](const auto& n) { return has(n, base); }));
    publisher.stop();
}

}  // namespace
}  // namespace qvo

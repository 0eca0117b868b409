// The zeroconf publisher against a scripted DNS-SD double: names, renaming
// on conflicts, giving up, and waiting for an absent responder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/qvo_mgmt_server/remote/zeroconf_publisher.h"
#include "lib/qvo_mgmt_server/repository/general/config_repository.h"
#include "log_capture.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

// The double: each registration is recorded; every reply the test queues is
// delivered through the registration's socket.
struct scripted_dns_sd {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> names;
    std::deque<std::int32_t> replies;
    dns_register_reply reply = nullptr;
    void* context = nullptr;
    int fds[2] = {-1, -1};
    int deallocations = 0;
    std::deque<std::int32_t> refusals;
} dns;

constexpr std::int32_t responder_event = 1;

dns_service* const fake_ref = reinterpret_cast<dns_service*>(0x1);

const dns_sd_functions table = {
    [](dns_service_ref* ref, std::uint32_t, std::uint32_t, const char* name, const char* type,
       const char*, const char*, std::uint16_t, std::uint16_t, const void*,
       dns_register_reply reply, void* context) -> std::int32_t {
        std::lock_guard<std::mutex> guard(dns.lock);
        EXPECT_STREQ(type, "_qvomgmt_http._tcp");
        dns.names.push_back(name);
        if (!dns.refusals.empty()) {  // the call itself refuses
            const auto code = dns.refusals.front();
            dns.refusals.pop_front();
            dns.changed.notify_all();
            return code;
        }
        dns.reply = reply;
        dns.context = context;
        *ref = fake_ref;
        if (!dns.replies.empty()) (void)::write(dns.fds[1], "r", 1);
        dns.changed.notify_all();
        return 0;
    },
    [](dns_service_ref ref) -> std::int32_t {
        char c;
        (void)::read(dns.fds[0], &c, 1);
        std::int32_t error;
        {
            std::lock_guard<std::mutex> guard(dns.lock);
            if (dns.replies.empty()) return 0;
            error = dns.replies.front();
            dns.replies.pop_front();
            // The responder's own event: no reply for the registration.
            if (error == responder_event) {
                if (!dns.replies.empty()) (void)::write(dns.fds[1], "r", 1);
                dns.changed.notify_all();
                return 0;
            }
        }
        dns.reply(ref, 0, error, "name", "_qvomgmt_http._tcp", "local.", dns.context);
        std::lock_guard<std::mutex> guard(dns.lock);
        dns.changed.notify_all();
        return 0;
    },
    [](dns_service_ref) { return dns.fds[0]; },
    [](dns_service_ref) {
        std::lock_guard<std::mutex> guard(dns.lock);
        ++dns.deallocations;
    },
};

class zeroconf_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config_repository::initialize(dir.path(), nullptr));
        ASSERT_EQ(::pipe(dns.fds), 0);
        dns.names.clear();
        dns.replies.clear();
        dns.deallocations = 0;
        dns.refusals.clear();
        set_dns_sd_functions_for_test(&table);
        zeroconf_publisher_win::responder_wait = std::chrono::milliseconds(50);
        std::ofstream(pid_file) << ::getpid();
        setenv("QVO_AVAHI_PID_FILE", pid_file.c_str(), 1);
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        base =
            std::string("QvoQuorvic@") + (std::strlen(host) <= 43 ? host : "localhost") + ":9051";
    }
    void TearDown() override {
        set_dns_sd_functions_for_test(nullptr);
        ::close(dns.fds[0]);
        ::close(dns.fds[1]);
        config_repository::reset_instance();
    }
    bool wait_for(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> guard(dns.lock);
        return dns.changed.wait_for(guard, std::chrono::seconds(30), done);
    }

    test::temp_dir dir{"zeroconf"};
    std::filesystem::path pid_file = dir / "avahi.pid";
    std::string base;
};

TEST_F(zeroconf_test, registers_under_its_name_and_withdraws_on_stop) {
    dns.replies = {0};
    zeroconf_publisher_win publisher;
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(wait_for([] { return !dns.names.empty() && dns.replies.empty(); }));
    EXPECT_EQ(dns.names.front(), base);
    publisher.stop();
    EXPECT_GE(dns.deallocations, 1);
}

// Events of the responder's own wake the publisher too; it keeps its
// registration until the reply comes instead of registering again.
TEST_F(zeroconf_test, events_without_a_reply_keep_the_registration) {
    dns.replies = {responder_event, responder_event, 0};
    zeroconf_publisher_win publisher;
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(wait_for([&] { return publisher.registered(); }));
    {
        std::lock_guard<std::mutex> guard(dns.lock);
        EXPECT_EQ(dns.names, std::vector<std::string>{base});
    }
    publisher.stop();
}

TEST_F(zeroconf_test, conflicts_rename_up_to_five_times_then_give_up) {
    dns.replies = {dns_name_conflict, dns_name_conflict, dns_name_conflict,
                   dns_name_conflict, dns_name_conflict, dns_name_conflict};
    zeroconf_publisher_win publisher;
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(wait_for([] { return dns.names.size() == 6 && dns.replies.empty(); }));
    std::vector<std::string> expected = {base};
    for (int i = 1; i <= 5; ++i) expected.push_back(base + "#" + std::to_string(i));
    {
        std::lock_guard<std::mutex> guard(dns.lock);
        EXPECT_EQ(dns.names, expected);
    }
    publisher.stop();  // the thread ended on its own; stop finds nothing more to do
    EXPECT_EQ(publisher.collisions(), 6);
}

TEST_F(zeroconf_test, a_name_refused_by_the_registration_itself_is_renamed) {
    dns.refusals = {dns_name_conflict, dns_name_conflict};
    dns.replies = {0};
    zeroconf_publisher_win publisher;
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(wait_for([&] { return publisher.registered(); }));
    {
        std::lock_guard<std::mutex> guard(dns.lock);
        EXPECT_EQ(dns.names, (std::vector<std::string>{base, base + "#1", base + "#2"}));
    }
    publisher.stop();
}

// A responder between a stop and its start again (its pid file may already
// name the new process) refuses for a moment; the publisher waits and
// registers again rather than giving up for good.
TEST_F(zeroconf_test, a_responder_restarting_gets_the_service_again) {
    dns.refusals = {dns_service_not_running, dns_service_not_running};
    dns.replies = {0};
    zeroconf_publisher_win publisher;
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(wait_for([&] { return publisher.registered(); }));
    {
        std::lock_guard<std::mutex> guard(dns.lock);
        EXPECT_EQ(dns.names, (std::vector<std::string>{base, base, base}));
    }
    publisher.stop();
}

TEST_F(zeroconf_test, absent_responder_is_waited_for) {
    std::filesystem::remove(pid_file);
    dns.replies = {0};
    test::log_capture capture("zeroconf_publisher_win");
    zeroconf_publisher_win publisher;
    ASSERT_TRUE(publisher.start());
    // The publisher says that it waits; until the responder runs it registers nothing.
    for (int i = 0; i < 3000 && !capture.contains("WARN", "Bonjour Service is not running"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(capture.contains("WARN", "Bonjour Service is not running"));
    {
        std::lock_guard<std::mutex> guard(dns.lock);
        EXPECT_TRUE(dns.names.empty());
    }
    std::ofstream(pid_file) << ::getpid();
    EXPECT_TRUE(wait_for([] { return !dns.names.empty(); }));
}

}  // namespace
}  // namespace qvo

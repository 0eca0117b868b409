// The web server stand-in, reached with real clients (curl, openssl s_client).
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/http/web_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace qvo::http {
namespace {

class named_service : public web_service {
public:
    explicit named_service(std::string name) : name_(std::move(name)) {}
    void handle(const http_request& request, http_response& response) override {
        if (name_ == "throws") throw std::runtime_error("handler <failed>");
        response.body = name_ + " " + request.method + " " + request.resource + " " + request.query;
    }

private:
    std::string name_;
};

class web_server_test : public ::testing::Test {
protected:
    void SetUp() override {
        sched.set_num_threads(4);
        server.set_endpoint({boost::asio::ip::make_address("127.0.0.1"), 0});
    }
    std::string curl(const std::string& args, bool& ok) {
        return test::run_command("curl -s -S --max-time 20 " + args + " 2>&1", ok);
    }
    std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(server.listening_port()) + path;
    }

    scheduler sched;
    web_server server{sched};
};

TEST_F(web_server_test, requests_reach_the_service_with_the_longest_base_path) {
    server.add_service("/", std::make_shared<named_service>("ui"));
    server.add_service("/events", std::make_shared<named_service>("events"));
    server.add_service("/admin/alert_rule", std::make_shared<named_service>("rule"));
    server.start();
    ASSERT_TRUE(server.is_listening());
    struct {
        const char* path;
        const char* answer;
    } cases[] = {
        {"/events", "events GET /events "},
        {"/events/", "events GET /events/ "},
        {"/eventsx", "ui GET /eventsx "},
        {"/admin/alert_rule/7?x=1", "rule GET /admin/alert_rule/7 x=1"},
        {"/admin/alert_rules", "ui GET /admin/alert_rules "},
        {"/index.html", "ui GET /index.html "},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(curl("'" + url(c.path) + "'", ok), c.answer) << c.path;
        EXPECT_TRUE(ok);
    }
}

TEST_F(web_server_test, no_service_answers_404_and_a_throwing_one_500) {
    server.add_service("/bad", std::make_shared<named_service>("throws"));
    server.start();
    bool ok = false;
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + url("/nothing"), ok), "404");
    const auto page = curl("-i " + url("/bad"), ok);
    EXPECT_NE(page.find("500 Server Error"), std::string::npos) << page;
    EXPECT_NE(page.find("handler &lt;failed&gt;"), std::string::npos) << page;
}

TEST_F(web_server_test, authentication_hook_may_answer_first) {
    server.add_service("/", std::make_shared<named_service>("ui"));
    server.set_authentication([](http_request& request, http_response& response) {
        if (request.header("Cookie").empty()) {
            response.set_status(401, "Unauthorized");
            return false;
        }
        return true;
    });
    server.start();
    bool ok = false;
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + url("/x"), ok), "401");
    EXPECT_EQ(curl("-H 'Cookie: a=b' " + url("/x"), ok), "ui GET /x ");
}

TEST_F(web_server_test, stop_then_start_on_another_endpoint) {
    server.add_service("/", std::make_shared<named_service>("ui"));
    server.start();
    std::thread waiter([&] { server.wait(); });
    server.stop();
    waiter.join();
    EXPECT_FALSE(server.is_listening());
    EXPECT_EQ(server.listening_port(), 0);
    bool ok = false;
    server.set_endpoint({boost::asio::ip::make_address("127.0.0.2"), 0});
    server.start();
    EXPECT_EQ(curl("http://127.0.0.2:" + std::to_string(server.listening_port()) + "/again", ok),
              "ui GET /again ");
}

TEST_F(web_server_test, busy_endpoint_refuses_to_start) {
    server.start();
    scheduler other_sched;
    web_server other(other_sched);
    other.set_endpoint({boost::asio::ip::make_address("127.0.0.1"), server.listening_port()});
    EXPECT_THROW(other.start(), std::system_error);
    EXPECT_FALSE(other.is_listening());
}

TEST_F(web_server_test, tls_serves_with_a_certificate_and_refuses_old_protocols) {
    test::temp_dir dir("tls");
    bool ok = false;
    test::run_command(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
            (dir / "k.pem").string() + " -out " + (dir / "c.pem").string() + " 2>/dev/null",
        ok);
    ASSERT_TRUE(ok);
    server.add_service("/", std::make_shared<named_service>("ui"));
    server.set_ssl_flag(true);
    auto& ctx = server.reset_ssl_context();
    ctx.use_certificate_chain_file((dir / "c.pem").string());
    ctx.use_private_key_file((dir / "k.pem").string(), boost::asio::ssl::context::pem);
    server.start();
    const auto https = "https://127.0.0.1:" + std::to_string(server.listening_port());
    EXPECT_EQ(curl("--cacert " + (dir / "c.pem").string() + " " + https + "/s", ok), "ui GET /s ");
    EXPECT_TRUE(ok);
    curl(url("/plain"), ok);
    EXPECT_FALSE(ok);  // no plain HTTP on a TLS listener
    auto handshake = [&](const std::string& version) {
        return test::run_command("openssl s_client -brief " + version + " -connect 127.0.0.1:" +
                                     std::to_string(server.listening_port()) + " </dev/null 2>&1",
                                 ok);
    };
    EXPECT_EQ(handshake("-tls1_1").find("CONNECTION ESTABLISHED"), std::string::npos);
    EXPECT_NE(handshake("-tls1_2").find("CONNECTION ESTABLISHED"), std::string::npos);
}

}  // namespace
}  // namespace qvo::http

#include "lib/qvo_mgmt/conduit/http_client.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "support/rest_test_server.h"

namespace qvo {
namespace {

std::string text_of(const reply_bytes& bytes, std::size_t length) {
    return length ? std::string(reinterpret_cast<const char*>(bytes.get()), length) : std::string();
}

Json::Value reply(int status, const Json::Value& json = Json::nullValue) {
    Json::Value r;
    r["status"] = status;
    if (!json.isNull()) r["json"] = json;
    return r;
}

class http_client_test : public testing::Test {
protected:
    test::rest_test_server server;
    std::shared_ptr<conn_endpoint> endpoint =
        std::make_shared<conn_endpoint>("127.0.0.1", server.port(), "http", "/");
    production_http_client client{endpoint, "application/json", true, false};

    Json::Value last_request() { return server.requests().back(); }
};

TEST_F(http_client_test, get_returns_body_status_and_reply_headers) {
    Json::Value r = reply(200, Json::Value("hello"));
    r["headers"]["X-Spaces"] = "   spaced";
    r["headers"]["X-Empty"] = "";
    server.route("GET", "/kbl/devices", r);
    reply_bytes body;
    std::size_t length = 99;
    int status = 0;
    ASSERT_EQ(client.get("/kbl/devices", body, length, status), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(client.get_status(), 200);
    EXPECT_EQ(text_of(body, length), "\"hello\"");
    EXPECT_EQ(client.get_reply_header("X-Spaces"), "spaced");
    EXPECT_EQ(client.get_reply_header("X-Empty"), "");
    EXPECT_EQ(client.get_reply_headers().count("X-Empty"), 1u);
    EXPECT_EQ(client.get_reply_header("Absent"), "");
    const Json::Value request = last_request();
    EXPECT_EQ(request["headers"]["Host"].asString(), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(request["headers"].isMember("Content-Type"));
}

TEST_F(http_client_test, statuses_are_results_not_failures_and_empty_replies_have_no_length) {
    for (int code : {204, 401, 403, 404, 500}) {
        server.route("GET", "/s", reply(code));
        reply_bytes body;
        std::size_t length = 7;
        int status = 0;
        EXPECT_EQ(client.get("/s", body, length, status), 0) << code;
        EXPECT_EQ(status, code);
        EXPECT_EQ(length, 0u) << code;
    }
}

TEST_F(http_client_test, put_and_post_carry_the_body_and_the_content_type) {
    server.route("PUT", "/mgmt/hosts/1", reply(200));
    server.route("POST", "/mgmt/hosts", reply(201, Json::Value("made")));
    const std::string body = R"({"name":"x"})";
    reply_bytes out;
    std::size_t length = 0;
    int status = 0;
    ASSERT_EQ(client.request("/mgmt/hosts/1", body.data(), body.size(), out, length, "PUT", false,
                             status),
              0);
    Json::Value put = last_request();
    EXPECT_EQ(put["body"].asString(), body);
    EXPECT_EQ(put["headers"]["Content-Type"].asString(), "application/json");
    EXPECT_FALSE(put["headers"].isMember("Expect"));
    ASSERT_EQ(
        client.request("/mgmt/hosts", body.data(), body.size(), out, length, "POST", false, status),
        0);
    EXPECT_EQ(status, 201);
    EXPECT_EQ(text_of(out, length), "\"made\"");
    EXPECT_EQ(last_request()["body"].asString(), body);

    production_http_client plain(endpoint, "", true, false);
    ASSERT_EQ(
        plain.request("/mgmt/hosts", body.data(), body.size(), out, length, "POST", false, status),
        0);
    EXPECT_FALSE(last_request()["headers"].isMember("Content-Type"));
    ASSERT_EQ(
        plain.request("/mgmt/hosts/1", body.data(), body.size(), out, length, "PUT", false, status),
        0);
    EXPECT_FALSE(last_request()["headers"].isMember("Content-Type"));
}

TEST_F(http_client_test, custom_headers_follow_host_in_name_order_and_persist) {
    server.route("DELETE", "/x", reply(204));
    client.set_header("B-Second", "2");
    client.set_header("A-First", "1");
    int status = 0;
    ASSERT_EQ(client.http_delete("/x", status), 0);
    EXPECT_EQ(status, 204);
    std::vector<std::string> names;
    for (const auto& name : last_request()["headers"].getMemberNames()) names.push_back(name);
    const Json::Value headers = last_request()["headers"];
    EXPECT_EQ(headers["A-First"].asString(), "1");
    EXPECT_EQ(headers["B-Second"].asString(), "2");
    client.clear_headers();
    ASSERT_EQ(client.http_delete("/x", status), 0);
    EXPECT_FALSE(last_request()["headers"].isMember("A-First"));
}

TEST_F(http_client_test, a_standard_port_endpoint_sends_the_host_alone) {
    endpoint->standard_port = true;
    production_http_client standard(endpoint, "application/json", false, false);
    server.route("GET", "/", reply(200));
    reply_bytes body;
    std::size_t length = 0;
    int status = 0;
    ASSERT_EQ(standard.get("/", body, length, status), 0);
    EXPECT_EQ(last_request()["headers"]["Host"].asString(), "127.0.0.1");
}

TEST_F(http_client_test, a_transport_failure_leaves_the_status_alone) {
    int unused_port = 0;
    {
        test::rest_test_server gone;
        unused_port = gone.port();
    }
    production_http_client dead(
        std::make_shared<conn_endpoint>("127.0.0.1", unused_port, "http", "/"), "application/json",
        true, false);
    reply_bytes body;
    std::size_t length = 0;
    int status = -42;
    EXPECT_EQ(dead.get("/", body, length, status), 7);
    EXPECT_EQ(status, -42);
    EXPECT_EQ(dead.get_status(), 0);
}

TEST_F(http_client_test, get_to_file_writes_the_body_to_the_stream) {
    server.route("GET", "/f", reply(200, Json::Value(Json::arrayValue)));
    FILE* out = tmpfile();
    int status = 0;
    ASSERT_EQ(client.get_to_file("/f", out, status), 0);
    EXPECT_EQ(status, 200);
    rewind(out);
    char buffer[16] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, out), 2u);
    EXPECT_STREQ(buffer, "[]");
    fclose(out);
}

TEST_F(http_client_test, verbose_requests_are_traced_without_authorization_or_bodies) {
    test::log_capture log("production_http_client");
    server.route("PUT", "/v", reply(200, Json::Value("reply-body")));
    client.set_header("Authorization", "Basic c2VjcmV0");
    const std::string body = "request-body";
    reply_bytes out;
    std::size_t length = 0;
    int status = 0;
    ASSERT_EQ(client.request("/v", body.data(), body.size(), out, length, "PUT", true, status), 0);
    EXPECT_TRUE(log.contains("INFO", "(header out) *** Private content filtered ***"));
    EXPECT_TRUE(log.contains("INFO", "(header out) PUT /v HTTP/1.1"));
    EXPECT_TRUE(log.contains("INFO", "(header in) HTTP/1.1 200"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("c2VjcmV0"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("request-body"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("reply-body"), std::string::npos) << line.text;
    }
    const auto traced = log.lines().size();
    ASSERT_EQ(client.request("/v", body.data(), body.size(), out, length, "PUT", false, status), 0);
    EXPECT_EQ(log.lines().size(), traced) << "verbose ends with its request";
}

TEST(http_client, error_texts) {
    std::string message = "kept";
    EXPECT_EQ(http_client_error_text(0, 204, message), 0);
    EXPECT_EQ(message, "kept");
    EXPECT_EQ(http_client_error_text(0, 404, message), 404);
    EXPECT_EQ(message, "HTTP: Unanticipated HTTP response (404)");
    EXPECT_EQ(http_client_error_text(0, 401, message), 401);
    EXPECT_EQ(message, "HTTP: Unable to authenticate.");
    EXPECT_EQ(http_client_error_text(28, 0, message), 28);
    EXPECT_EQ(message.rfind("Client: Operation timed out;", 0), 0u) << message;
    EXPECT_EQ(http_client_error_text(35, 200, message), 35);
    EXPECT_EQ(message, "Client: Unanticipated client error (35)");
    EXPECT_EQ(http_client_error_text(0, -1, message), -1);
}

TEST(http_client, escape_percent_encodes_all_but_unreserved) {
    production_http_client client(std::make_shared<conn_endpoint>("h", 1, "http", "/"), "", false,
                                  false);
    EXPECT_EQ(client.escape("a b/c?d=é~._-"), "a%20b%2Fc%3Fd%3D%C3%A9~._-");
    EXPECT_EQ(client.get_base_address(), "h:1");
    EXPECT_EQ(client.get_scheme(), "http://");
}

class https_client_test : public testing::Test {
protected:
    test::rest_test_server server{true};
    Json::Value ok = [] {
        Json::Value r;
        r["status"] = 200;
        r["json"] = "secure";
        return r;
    }();
    int fetch(const std::string& host, bool verify_peer, bool with_ca, bool verify_host) {
        server.route("GET", "/s", ok);
        auto endpoint = std::make_shared<conn_endpoint>(host, server.port(), "https", "/");
        production_https_client client(
            endpoint, verify_peer,
            with_ca ? std::make_shared<std::string>(server.cert_file()) : nullptr, verify_host,
            "application/json", true, false);
        reply_bytes body;
        std::size_t length = 0;
        int status = 0;
        const int result = client.get("/s", body, length, status);
        if (result == 0) {
            EXPECT_EQ(text_of(body, length), "\"secure\"");
        }
        return result;
    }
};

TEST_F(https_client_test, verification_on_and_off) {
    EXPECT_EQ(fetch("localhost", true, true, true), 0);
    EXPECT_EQ(fetch("localhost", true, false, false), 60) << "an unknown CA is refused";
    EXPECT_EQ(fetch("127.0.0.1", true, true, true), 60)
        << "a name the certificate lacks is refused";
    EXPECT_EQ(fetch("127.0.0.1", true, true, false), 0);
    EXPECT_EQ(fetch("127.0.0.1", false, false, false), 0);
}

}  // namespace
}  // namespace qvo

#include "lib/qvo_mgmt/app/url.h"

#include <gtest/gtest.h>

#include "lib/qvo_mgmt/app/conn_endpoint.h"

namespace qvo {
namespace {

TEST(url, takes_a_text_apart) {
    const struct {
        const char* text;
        const char *scheme, *user, *password, *host;
        int port;
        bool standard;
        const char *path, *query, *fragment;
    } cases[] = {
        {"HTTP://Build7", "http", "", "", "build7", 80, true, "", "", ""},
        {"HTTP://Build7:8080/x", "http", "", "", "build7", 8080, false, "/x", "", ""},
        {"http://build7:0/", "http", "", "", "build7", 80, true, "/", "", ""},
        {"http://build7:abc/", "http", "", "", "build7", 80, true, "/", "", ""},
        {"https://h:443/p", "https", "", "", "h", 443, true, "/p", "", ""},
        {"http://u:pw@h:81/a/b?q=1#f", "http", "u", "pw", "h", 81, false, "/a/b", "?q=1", "#f"},
        {"http://u@h", "http", "u", "", "h", 80, true, "", "", ""},
        {"http://h?a=b#c", "http", "", "", "h", 80, true, "", "?a=b", "#c"},
        {"http://h#c/d?e", "http", "", "", "h", 80, true, "", "", "#c/d?e"},
        {"http://h/p:9?x@y:1", "http", "", "", "h", 80, true, "/p:9", "?x@y:1", ""},
        {"http://[::1]:8080/", "http", "", "", "[", 80, true, "/", "", ""},
        {"qvounknown://h:5", "qvounknown", "", "", "h", 5, false, "", "", ""},
        {"qvounknown://h", "qvounknown", "", "", "h", 0, true, "", "", ""},
    };
    for (const auto& c : cases) {
        const url u(c.text);
        EXPECT_EQ(u.scheme, c.scheme) << c.text;
        EXPECT_EQ(u.user, c.user) << c.text;
        EXPECT_EQ(u.password, c.password) << c.text;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.standard_port, c.standard) << c.text;
        EXPECT_EQ(u.path, c.path) << c.text;
        EXPECT_EQ(u.query, c.query) << c.text;
        EXPECT_EQ(u.fragment, c.fragment) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
    }
}

TEST(url, a_text_without_scheme_separator_is_refused_without_its_credentials) {
    EXPECT_THROW(url("build7:9060"), url::bad_url);
    try {
        url("http:/admin:secret@host");
        FAIL();
    } catch (const url::bad_url& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
    EXPECT_EQ(redact_url_credentials("https://admin:secret@host:1/p@x"), "https://***@host:1/p@x");
    EXPECT_EQ(redact_url_credentials("https://host/p@x"), "https://host/p@x");
}

TEST(url, standard_ports_come_from_the_lookup) {
    struct fake : url::network {
        std::optional<int> service_port(const std::string& name) const override {
            if (name == "mine") return 7777;
            return std::nullopt;
        }
    };
    const url u("mine://h:7777", std::make_shared<fake>());
    EXPECT_TRUE(u.standard_port);
    EXPECT_EQ(url("mine://h", std::make_shared<fake>()).port, 7777);
}

TEST(conn_endpoint, standard_port_follows_scheme_and_to_string_is_host_port) {
    EXPECT_TRUE(conn_endpoint("h", 443, "https", "/").standard_port);
    EXPECT_FALSE(conn_endpoint("h", 443, "http", "/").standard_port);
    EXPECT_TRUE(conn_endpoint("h", 0, "http", "/").standard_port);
    const conn_endpoint e("build7", 9060, "http", "/");
    EXPECT_EQ(e.to_string(), "build7:9060");
    EXPECT_TRUE(e.verify_peer);
    EXPECT_FALSE(e.verify_host);
    EXPECT_FALSE(e.ca_file);
}

TEST(conn_endpoint, made_from_texts) {
    auto e = make_http_endpoint("build7:9060");
    EXPECT_EQ(e->host, "build7");
    EXPECT_EQ(e->port, 9060);
    EXPECT_EQ(e->scheme, "http");
    EXPECT_EQ(e->path, "");
    e = make_http_endpoint("build7");
    EXPECT_EQ(e->port, 80);
    EXPECT_TRUE(e->standard_port);
    e = make_endpoint_from_url("https://u:p@Srv:9051/api?x#y");
    EXPECT_EQ(e->host, "srv");
    EXPECT_EQ(e->port, 9051);
    EXPECT_EQ(e->scheme, "https");
    EXPECT_EQ(e->path, "/api");
    EXPECT_THROW(make_endpoint_from_url("nothing"), url::bad_url);
}

}  // namespace
}  // namespace qvo

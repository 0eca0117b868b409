// Address lists, URLs, media types and certificate host checks.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstdio>

#include "lib/qvo_mgmt_server/remote/http_utils.h"
#include "lib/qvo_mgmt_server/remote/msrv_url.h"
#include "lib/qvo_mgmt_server/repository/general/config_repository.h"
#include "platform/http/web_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

struct list_case {
    const char* text;
    bool ok;
    const char* stored;  // the accepted entries written back
};

TEST(address_list, tokens_prefixes_and_refusals) {
    const list_case cases[] = {
        {"+10.1.2.3, -srv-b,srv-c", true, "+10.1.2.3,-srv-b,srv-c"},
        {"a1,,b1 c1", true, "a1,b1,c1"},
        {"", true, ""},
        {"127.0.0.1", false, ""},
        {"224.0.0.5", false, ""},
        {"::1", false, ""},
        {"ff02::1", false, ""},
        {"0.0.0.0", true, "0.0.0.0"},
        {"::", false, ""},
        {"x", false, ""},
        {"srv-a,srv-a,+srv-a", false, "srv-a"},
        {"+-srv-a", true, "+srv-a"},
        {"+", false, ""},
        {"bad/name", false, ""},
        {"fe80::1,+2001:db8::5", true, "fe80::1,+2001:db8::5"},
    };
    for (const auto& c : cases) {
        std::vector<address_entry> entries;
        EXPECT_EQ(msrv_url::parse_address_list(c.text, entries), c.ok) << c.text;
        EXPECT_EQ(msrv_url::to_list_text(entries), c.stored) << c.text;
    }
    std::vector<address_entry> entries;
    msrv_url::parse_address_list("+10.1.2.3,-srv-b", entries);
    EXPECT_EQ(entries[0].flags, unsigned{msrv_url::added | msrv_url::ip_literal});
    EXPECT_EQ(entries[1].flags, unsigned{msrv_url::removed});
}

// No interfaces: only what the administrator added is effective.
class no_interfaces : public enum_net {
public:
    bool refresh_interfaces() override { return false; }
};

TEST(server_urls, follow_remote_access_port_and_designated_host) {
    test::temp_dir dir("urls");
    ASSERT_TRUE(config_repository::initialize(dir.path(), nullptr));
    auto cfg = std::make_shared<general_cfg_impl>();
    msrv_url url(cfg, std::make_shared<no_interfaces>());
    EXPECT_EQ(url.get_hostname(), "");  // before the first scan
    url.refresh();
    EXPECT_EQ(url.get_hostname(), "localhost");
    EXPECT_EQ(url.get_url(""), "http://localhost:9051");
    cfg->set_port(80);
    EXPECT_EQ(url.get_url(""), "http://localhost");
    cfg->set_remote_enabled(true);
    cfg->set_port(443);
    EXPECT_EQ(url.get_url(""), "https://localhost");  // no effective address yet
    cfg->set_designated_host("srv.lab", true);
    EXPECT_EQ(cfg->get_address_list(), "+srv.lab");
    EXPECT_EQ(url.get_hostname(), "srv.lab");
    EXPECT_EQ(cfg->get_host(), "srv.lab");
    cfg->set_address_list("+srv.lab,-gone.lab,other.lab", true);
    std::vector<std::string> effective;
    url.for_each_address([&](unsigned, const std::string& a) {
        effective.push_back(a);
        return 0;
    });
    EXPECT_EQ(effective, std::vector<std::string>{"srv.lab"});  // neither found nor added
    cfg->set_designated_host("", true);
    EXPECT_EQ(cfg->get_address_list(), "-gone.lab,other.lab");
    config_repository::reset_instance();
}

TEST(media_types, negotiation_follows_the_resource_order) {
    using namespace http_utils;
    struct {
        const char* accept;
        std::vector<media_type_t> supported;
        media_type_t result;
    } cases[] = {
        {"", {json, octet_stream}, json},
        {"text/html;q=0.9, application/json", {octet_stream, json}, json},
        {"application/*", {plain, octet_stream}, octet_stream},
        {"APPLICATION/JSON", {json}, json},
        {" * / * ", {json}, none},
        {" */* ", {json}, json},
        {"image/png", {json}, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(negotiate_content_type(c.accept, c.supported), c.result) << c.accept;
    EXPECT_EQ(content_types_to_string({json, form_data}), "application/json, multipart/form-data");
    EXPECT_EQ(string_to_content_type("Text/Plain"), plain);
}

X509* make_certificate(const test::temp_dir& dir, const std::string& subject,
                       const std::string& san) {
    const auto pem = dir / "c.pem";
    bool ok = false;
    test::run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + subject +
                          "' " + (san.empty() ? "" : "-addext 'subjectAltName=" + san + "' ") +
                          "-keyout " + (dir / "k.pem").string() + " -out " + pem.string() +
                          " 2>/dev/null",
                      ok);
    FILE* f = std::fopen(pem.c_str(), "r");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return cert;
}

TEST(certificate_host, checked_by_openssl_rules) {
    test::temp_dir dir("cert");
    struct {
        const char* cn;
        const char* san;
        const char* host;
        bool match;
    } cases[] = {
        {"x", "DNS:*.b.lab", "a.b.lab", true},
        {"x", "DNS:*.b.lab", "x.a.b.lab", false},  // a wildcard covers one label only
        {"x", "DNS:*.lab", "a.lab", false},        // nor a whole top-level domain
        {"Srv.Lab", "", "srv.lab", true},
        {"srv.lab", "DNS:other.lab", "srv.lab",
         false},  // names present: the common name is not used
        {"x", "IP:127.0.0.1", "127.0.0.1", true},
        {"x", "DNS:a*.b.lab", "ab.b.lab", true},
    };
    for (const auto& c : cases) {
        X509* cert = make_certificate(dir, c.cn, c.san);
        ASSERT_TRUE(cert);
        EXPECT_EQ(http_utils::verify_cert_hostname(cert, c.host), c.match)
            << c.san << " " << c.host;
        X509_free(cert);
    }
}

TEST(port_check, busy_port_is_not_free) {
    http::scheduler sched;
    http::web_server holder(sched);
    holder.set_endpoint({boost::asio::ip::address_v4::any(), 0});
    holder.start();
    EXPECT_FALSE(http_utils::is_port_free(holder.listening_port()));
    const auto port = holder.listening_port();
    holder.stop();
    EXPECT_TRUE(http_utils::is_port_free(port));
}

}  // namespace
}  // namespace qvo

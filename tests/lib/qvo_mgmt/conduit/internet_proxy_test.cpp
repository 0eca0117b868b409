#include "lib/qvo_mgmt/conduit/internet_proxy.h"

#include <gtest/gtest.h>

#include "lib/qvo_mgmt/conduit/http_client.h"
#include "log_capture.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"
#include "support/rest_test_server.h"

namespace qvo {
namespace {

// Writes the current user's internet settings: the proxy switch and, when
// given, the proxy text.
void set_internet_settings(DWORD enabled, const std::string& server) {
    HKEY key = nullptr;
    ASSERT_EQ(
        ERROR_SUCCESS,
        RegCreateKeyExW(HKEY_CURRENT_USER,
                        u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                        nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, u"ProxyEnable", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&enabled), sizeof enabled));
    if (!server.empty()) {
        const std::u16string text = win32::to_wide(server);
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, u"ProxyServer", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))));
    }
    RegCloseKey(key);
}

Json::Value ok_reply() {
    Json::Value r;
    r["status"] = 200;
    r["json"] = "via";
    return r;
}

int get_status(production_http_client& client, const std::string& path) {
    reply_bytes body;
    std::size_t length = 0;
    int status = 0;
    EXPECT_EQ(client.get(path, body, length, status), 0);
    return status;
}

TEST(internet_proxy, an_enabled_proxy_carries_the_request_and_its_login_is_not_logged) {
    test::rest_test_server proxy;
    set_internet_settings(1, "http://agent:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
    proxy.route("GET", "http://target.invalid:8123/kbl/host", ok_reply());
    test::log_capture log("production_http_client");
    production_http_client client(
        std::make_shared<conn_endpoint>("target.invalid", 8123, "http", "/"), "application/json",
        true, false);
    EXPECT_EQ(get_status(client, "/kbl/host"), 200);
    EXPECT_EQ(proxy.requests().back()["path"].asString(), "http://target.invalid:8123/kbl/host");
    EXPECT_TRUE(log.contains("INFO", "Connecting through proxy server http://127.0.0.1:"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
}

TEST(internet_proxy, without_settings_or_with_the_proxy_off_requests_go_direct) {
    test::rest_test_server server;
    server.route("GET", "/kbl/host", ok_reply());
    test::log_capture log("production_http_client");
    production_http_client client(
        std::make_shared<conn_endpoint>("127.0.0.1", server.port(), "http", "/"),
        "application/json", false, false);
    EXPECT_EQ(get_status(client, "/kbl/host"), 200);
    EXPECT_TRUE(log.contains("DEBUG", "Failed to open internet settings registry key"));

    set_internet_settings(0, "127.0.0.1:1");
    EXPECT_EQ(get_status(client, "/kbl/host"), 200) << "a proxy that is off is not used";
    EXPECT_TRUE(log.contains("DEBUG", "Proxy NOT enabled"));
}

TEST(internet_proxy, logins_are_cut_from_each_entry_of_the_logged_text) {
    const struct {
        const char* given;
        const char* logged;
    } cases[] = {
        {"proxy.example:8080", "proxy.example:8080"},
        {"u:p@proxy.example:8080", "proxy.example:8080"},
        {"http://u:p@proxy.example:8080", "http://proxy.example:8080"},
        {"http=u:p@a:1;https=b:2", "http=a:1;https=b:2"},
        {"http=a:1;https=https://x:y@b:2", "http=a:1;https=https://b:2"},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_text_for_log(c.given), c.logged) << c.given;
}

}  // namespace
}  // namespace qvo

// ESX host addresses and where a CIM URL connects.
#include <gtest/gtest.h>

#include "lib/qvo_mgmt_server/remote/esx_host_address.h"

namespace qvo::test {
namespace {

TEST(esx_host_address, numeric_ipv4_text_of_the_host) {
    EXPECT_EQ(get_host_ip_address("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(get_host_ip_address("::1"), "");  // no IPv4 address
    EXPECT_EQ(get_host_ip_address(""), "");
}

TEST(esx_host_address, cim_url_gives_host_tls_and_port) {
    struct {
        const char* url;
        const char* host;
        bool tls;
        int port;
    } cases[] = {
        {"https://esx1.example", "esx1.example", true, 5989},
        {"http://esx1.example", "esx1.example", false, 5988},
        {"HTTPS://esx1.example", "esx1.example", true, 5989},  // the scheme is case-blind
        {"Https://10.0.0.7", "10.0.0.7", true, 5989},
    };
    for (const auto& c : cases) {
        const auto e = cim_endpoint_from_url(c.url, "", "");
        EXPECT_EQ(e.host, c.host) << c.url;
        EXPECT_EQ(e.tls, c.tls) << c.url;
        EXPECT_EQ(e.port, c.port) << c.url;
    }
}

TEST(esx_host_address, url_without_a_host_is_refused_with_the_url_as_message) {
    for (const char* url : {"esx1.example", ""}) {
        try {
            cim_endpoint_from_url(url, "ticket", "ticket");
            ADD_FAILURE() << url;
        } catch (const cim_bad_url& e) {
            EXPECT_STREQ(e.what(), url);
        }
    }
}

TEST(esx_host_address, credentials_never_go_over_plain_http) {
    EXPECT_THROW(cim_endpoint_from_url("http://esx1.example", "ticket", "ticket"),
                 cim_plain_credentials);
    EXPECT_THROW(cim_endpoint_from_url("http://esx1.example", "", "ticket"), cim_plain_credentials);
    EXPECT_TRUE(cim_endpoint_from_url("https://esx1.example", "ticket", "ticket").tls);
}

}  // namespace
}  // namespace qvo::test

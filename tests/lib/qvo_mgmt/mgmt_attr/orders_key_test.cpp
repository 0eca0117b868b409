// The orders key against an independent PBKDF2 computation by the openssl
// command line, and the match that the agent performs on received orders.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "lib/qvo_mgmt/mgmt_attr/orders_key.h"
#include "support/run_command.h"

namespace qvo {
namespace {

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The salt agents and servers share, written out here rather than read from the constant
// under test, so that a changed constant (which would part agents from servers) shows.
constexpr char shared_salt_hex[] = "7176309e6f72645a";

// PBKDF2 by `openssl kdf`, turned into Base64 by `openssl base64 -A`.
std::string openssl_orders_key_hex_salt(const std::string& uuid, const std::string& salt_hex) {
    const std::string command =
        "openssl kdf -binary -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:'" + uuid +
        "' -kdfopt hexsalt:" + salt_hex + " -kdfopt iter:10000 PBKDF2 | openssl base64 -A";
    bool ok = false;
    std::string out = test::run_command(command, ok);
    EXPECT_TRUE(ok) << command;
    return out;
}

std::string openssl_orders_key(const std::string& uuid, const std::string& salt) {
    return openssl_orders_key_hex_salt(uuid, hex_of(salt));
}

TEST(OrdersKey, MatchesAnIndependentPbkdf2Computation) {
    // One known answer, computed once outside the code under test.
    EXPECT_EQ(orders_key_for("a"), "YlRkeUojWJFTjbbCai6NkVcTzNaPBzGA3SOXkSdDJ/g=");
    for (const char* uuid : {"0f8fad5b-d9cb-469f-a165-70867728950e",
                             "7C9E6679-7425-40DE-944B-E07FC1F90AE7", "a", "qvoagent#_x"}) {
        SCOPED_TRACE(uuid);
        const std::string key = orders_key_for(uuid);
        EXPECT_EQ(key.size(), 44u);
        EXPECT_EQ(key.find('\n'), std::string::npos);
        EXPECT_EQ(key, openssl_orders_key_hex_salt(uuid, shared_salt_hex));
    }
    // Another salt is another key: a setting, not a secret.
    const std::string other_salt = "8bytes!!";
    EXPECT_EQ(orders_key_for("a", other_salt), openssl_orders_key("a", other_salt));
    EXPECT_NE(orders_key_for("a", other_salt), orders_key_for("a"));
}

TEST(OrdersKey, OnlyTheKeyOfThisAgentMatches) {
    const std::string mine = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string theirs = "0f8fad5b-d9cb-469f-a165-70867728950f";
    const std::string key = orders_key_for(mine);
    EXPECT_TRUE(orders_key_matches(mine, key));
    EXPECT_FALSE(orders_key_matches(theirs, key));
    EXPECT_FALSE(orders_key_matches(mine, key.substr(0, 43)));
    EXPECT_FALSE(orders_key_matches(mine, ""));
    EXPECT_FALSE(orders_key_matches(mine, key + "="));
}

}  // namespace
}  // namespace qvo

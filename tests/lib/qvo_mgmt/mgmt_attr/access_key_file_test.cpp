#include <cstring>
// Access-key files: written owner-only and whole, read back, told apart
// (full or lite), refused when truncated or incomplete; the places of keys and
// certificates; and the key settings that orders rewrite.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

#include "lib/qvo_mgmt/mgmt_attr/access_key_file.h"
#include "lib/qvo_mgmt/mgmt_attr/key_orders.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

AgentAccessKey full_key() {
    AgentAccessKey k;
    k.set_hostname("mgmt.example.net");
    k.set_port(9051);
    k.set_auth_user("qvoagent#_0f8fad5b-d9cb-469f-a165-70867728950e");
    k.set_auth_pass("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    k.set_use_ssl(true);
    k.set_ca_cert("-----BEGIN CERTIFICATE-----\n...\n");
    k.set_obsolete_is_veltra_key(true);
    k.add_fail_over_addresses("10.0.0.2");
    return k;
}

AgentAccessKeyLite lite_key() {
    AgentAccessKeyLite k;
    k.set_hostname("mgmt.example.net");
    k.set_port(9051);
    k.set_use_ssl(false);
    return k;
}

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class AccessKeyFile : public testing::Test {
protected:
    test::temp_dir dir{"qvo-keys"};
    std::filesystem::path keys = dir / "base" / key_folder_name;
};

TEST_F(AccessKeyFile, WritesOwnerOnlyAndReadsBack) {
    const auto path = keys / "server.aky";
    ASSERT_TRUE(agent_key_writer::write_key(path, full_key()));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(keys), 0700u);
    EXPECT_EQ(test::read_file(path), full_key().SerializeAsString())
        << "the message and nothing else";

    agent_key_accessor accessor(path);
    AgentAccessKey loaded;
    ASSERT_TRUE(accessor.load_key(loaded));
    EXPECT_EQ(accessor.user_name(), full_key().auth_user());
    EXPECT_FALSE(loaded.has_auth_user()) << "the user moves into the identity";
    EXPECT_EQ(loaded.auth_pass(), full_key().auth_pass());
    EXPECT_TRUE(loaded.obsolete_is_veltra_key()) << "carried as read";

    AgentAccessKey stripped;
    ASSERT_TRUE(accessor.load_key_without_password(stripped));
    EXPECT_FALSE(stripped.has_auth_pass());
    std::string password;
    ASSERT_TRUE(accessor.get_password(password));
    EXPECT_EQ(password, full_key().auth_pass());

    // An existing folder keeps the mode its owner gave it.
    std::filesystem::create_directories(dir / "shared");
    std::filesystem::permissions(dir / "shared", std::filesystem::perms(0755));
    ASSERT_TRUE(agent_key_writer::write_key(dir / "shared" / "x.key", lite_key()));
    EXPECT_EQ(mode_of(dir / "shared"), 0755u);
    EXPECT_EQ(mode_of(dir / "shared" / "x.key"), 0600u);

    // Rewriting replaces the whole file.
    AgentAccessKey changed = full_key();
    changed.set_port(443);
    ASSERT_TRUE(agent_key_writer::write_key(path, changed));
    ASSERT_TRUE(accessor.load_key(loaded));
    EXPECT_EQ(loaded.port(), 443);
}

TEST_F(AccessKeyFile, TellsFullAndLiteKeysApart) {
    ASSERT_TRUE(agent_key_writer::write_key(keys / "full.key", full_key()));
    ASSERT_TRUE(agent_key_writer::write_key(keys / "lite.key", lite_key()));
    EXPECT_EQ(classify_key_file(keys / "full.key"), key_file_kind::full);
    EXPECT_EQ(classify_key_file(keys / "lite.key"), key_file_kind::lite);
    EXPECT_EQ(classify_key_file(keys / "missing.key"), key_file_kind::unreadable);

    AgentAccessKey as_full;
    EXPECT_FALSE(agent_key_accessor(keys / "lite.key").load_key(as_full));
    AgentAccessKeyLite as_lite;
    EXPECT_FALSE(agent_key_accessor(keys / "full.key").load_message(as_lite));
    EXPECT_TRUE(agent_key_accessor(keys / "lite.key").load_message(as_lite));
    EXPECT_EQ(as_lite.hostname(), "mgmt.example.net");
    EXPECT_TRUE(as_lite.require_trusted_cert()) << "the schema's default";
}

TEST_F(AccessKeyFile, RefusesDamagedOrIncompleteFiles) {
    const std::string bytes = full_key().SerializeAsString();
    AgentAccessKey no_password = full_key();
    no_password.clear_auth_pass();
    const struct {
        const char* what;
        std::string contents;
    } cases[] = {
        {"empty file", ""},
        {"cut inside a field", bytes.substr(0, bytes.size() / 2)},
        {"cut before use_ssl", bytes.substr(0, bytes.find(std::string("\xa0\x01", 2)))},
        {"no auth_pass", no_password.SerializePartialAsString()},
        {"text armour", "hostname: mgmt\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = keys / "damaged.aky";
        std::filesystem::create_directories(keys);
        test::write_file(path, c.contents);
        AgentAccessKey key;
        agent_key_accessor accessor(path);
        EXPECT_FALSE(accessor.load_key(key));
        std::string password;
        EXPECT_FALSE(accessor.get_password(password));
        EXPECT_EQ(classify_key_file(path), key_file_kind::unreadable);
    }
}

TEST_F(AccessKeyFile, NeverWritesAnIncompleteKey) {
    const auto path = keys / "server.aky";
    ASSERT_TRUE(agent_key_writer::write_key(path, full_key()));
    for (auto clear : {&AgentAccessKey::clear_hostname, &AgentAccessKey::clear_port,
                       &AgentAccessKey::clear_auth_user, &AgentAccessKey::clear_auth_pass,
                       &AgentAccessKey::clear_use_ssl}) {
        AgentAccessKey incomplete = full_key();
        (incomplete.*clear)();
        EXPECT_FALSE(agent_key_writer::write_key(path, incomplete));
        EXPECT_EQ(test::read_file(path), full_key().SerializeAsString()) << "old key kept";
    }
    EXPECT_FALSE(agent_key_writer::write_key(keys / "new.key", AgentAccessKeyLite()));
    EXPECT_FALSE(std::filesystem::exists(keys / "new.key"));
    AgentAuthKeyReq request;
    EXPECT_FALSE(agent_key_writer::write_key(keys / "req.bin", request));
    request.set_agent_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_TRUE(agent_key_writer::write_key(keys / "req.bin", request));
}

TEST_F(AccessKeyFile, OrdersRewriteTheKeyWithItsCredentialsRestored) {
    const auto path = keys / "server.aky";
    ASSERT_TRUE(agent_key_writer::write_key(path, full_key()));
    agent_key_accessor accessor(path);
    AgentAccessKey key;
    ASSERT_TRUE(accessor.load_key_without_password(key));

    AgentOrders orders;
    orders.set_zms_transmission_time("03:15");
    ASSERT_TRUE(apply_orders_to_key(orders, key));
    ASSERT_TRUE(accessor.write_back(key));

    AgentAccessKey written;
    ASSERT_TRUE(written.ParseFromString(test::read_file(path)));
    EXPECT_EQ(written.auth_user(), full_key().auth_user());
    EXPECT_EQ(written.auth_pass(), full_key().auth_pass());
    EXPECT_TRUE(written.obsolete_is_veltra_key()) << "kept as it was read";
    EXPECT_EQ(written.first_push_time(), "03:15");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(key.has_auth_pass()) << "the caller's copy stays without credentials";

    // Without a readable password nothing is written.
    std::filesystem::remove(path);
    EXPECT_FALSE(accessor.write_back(key));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AccessKeyFile, SameIdentityMeansTheSameAccountOnTheSameServer) {
    ASSERT_TRUE(agent_key_writer::write_key(keys / "a.aky", full_key()));
    ASSERT_TRUE(agent_key_writer::write_key(keys / "b.aky", full_key()));
    agent_key_accessor a(keys / "a.aky");
    EXPECT_TRUE(a.same_identity(agent_key_accessor(keys / "b.aky")));
    EXPECT_TRUE(a.same_endpoint(agent_key_accessor(keys / "b.aky")));
    // The same password is not enough: host, port and user must match too.
    const struct {
        void (*change)(AgentAccessKey&);
    } changes[] = {
        {[](AgentAccessKey& k) { k.set_hostname("elsewhere"); }},
        {[](AgentAccessKey& k) { k.set_port(9052); }},
        {[](AgentAccessKey& k) { k.set_auth_user("someone-else"); }},
        {[](AgentAccessKey& k) { k.set_auth_pass("another"); }},
        {[](AgentAccessKey& k) { k.set_auth_pass(k.auth_pass() + "x"); }},
    };
    for (const auto& c : changes) {
        AgentAccessKey other = full_key();
        c.change(other);
        ASSERT_TRUE(agent_key_writer::write_key(keys / "c.aky", other));
        EXPECT_FALSE(a.same_identity(agent_key_accessor(keys / "c.aky")));
    }
    EXPECT_FALSE(a.same_identity(agent_key_accessor(keys / "missing.aky")));
    EXPECT_TRUE(a.get_user()->empty());
    AgentAccessKey loaded;
    ASSERT_TRUE(a.load_key(loaded));
    EXPECT_EQ(*a.get_user(), full_key().auth_user());

    const std::string bytes = full_key().SerializeAsString();
    std::shared_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    ASSERT_TRUE(agent_key_writer::write_file(bytes.size(), copy, keys / "new" / "d.key"));
    EXPECT_EQ(classify_key_file(keys / "new" / "d.key"), key_file_kind::full);
}

TEST_F(AccessKeyFile, NamesThePlacesOfKeysAndCertificates) {
    EXPECT_TRUE(is_key_file("agent_keys/server.key"));
    EXPECT_TRUE(is_key_file(localhost_key_name));
    EXPECT_FALSE(is_key_file("agent_keys/server.aky"));
    EXPECT_FALSE(is_key_file("agent_keys/server.key.tmp"));
    EXPECT_EQ(obtained_key_path("agent_keys/server.key"), "agent_keys/server.aky");
    EXPECT_EQ(obtained_key_path("agent_keys/a.b.key"), "agent_keys/a.b.aky");
    EXPECT_EQ(cert_path_for("cm_certs", "agent_keys/server.key"), "cm_certs/server.cert");
}

TEST_F(AccessKeyFile, WritesTheCaCertificateOnlyWhenItChanges) {
    const auto certs = dir / "base" / cert_folder_name;
    bool written = false;
    ASSERT_TRUE(write_ca_cert_file(certs, keys / "server.key", "CA one", written));
    EXPECT_TRUE(written);
    EXPECT_EQ(test::read_file(certs / "server.cert"), "CA one");
    EXPECT_EQ(mode_of(certs), 0700u);
    ASSERT_TRUE(write_ca_cert_file(certs, keys / "server.key", "CA one", written));
    EXPECT_FALSE(written);
    ASSERT_TRUE(write_ca_cert_file(certs, keys / "server.key", "CA two", written));
    EXPECT_TRUE(written);
    EXPECT_EQ(test::read_file(certs / "server.cert"), "CA two");
}

// The ZMS settings that orders write into the key.
TEST(KeyOrders, AppliesZmsSettingsOnlyWhenTheyChangeTheKey) {
    struct zms {
        std::optional<std::string> time;
        std::optional<bool> agent;
        std::optional<std::int64_t> data;
        std::optional<bool> global;
    };
    auto orders_of = [](const zms& z) {
        AgentOrders o;
        if (z.time) o.set_zms_transmission_time(*z.time);
        if (z.agent) o.set_agent_zms_enabled(*z.agent);
        if (z.data) o.set_zms_data(*z.data);
        if (z.global) o.set_global_zms_enabled(*z.global);
        return o;
    };
    auto key_of = [](const zms& z, std::optional<PushMode> mode) {
        AgentAccessKey k = full_key();
        if (z.time) k.set_first_push_time(*z.time);
        if (z.agent) k.set_agent_zms_enabled(*z.agent);
        if (z.data) k.set_zms_datasets(*z.data);
        if (mode) k.set_push_mode(*mode);
        return k;
    };
    const struct {
        const char* what;
        zms key;
        std::optional<PushMode> mode;
        zms orders;
        bool changed;
        PushMode mode_after;
    } cases[] = {
        {"nothing in the orders", {}, {}, {}, false, PM_MSRV},
        {"same values as the key",
         {"01:00", true, 3, {}},
         PM_MSRV_AND_ZMS,
         {"01:00", true, 3, true},
         false,
         PM_MSRV_AND_ZMS},
        {"new transmission time", {"01:00", {}, {}, {}}, {}, {"02:30", {}, {}, {}}, true, PM_MSRV},
        {"time for a key without one", {}, {}, {"01:00", {}, {}, {}}, true, PM_MSRV},
        {"data sets change", {{}, {}, 3, {}}, {}, {{}, {}, 7, {}}, true, PM_MSRV},
        {"both switches on",
         {{}, true, {}, {}},
         PM_MSRV,
         {{}, {}, {}, true},
         true,
         PM_MSRV_AND_ZMS},
        {"global on, agent switch absent", {}, PM_MSRV, {{}, {}, {}, true}, false, PM_MSRV},
        {"global off drops ZMS",
         {{}, true, {}, {}},
         PM_MSRV_AND_ZMS,
         {{}, {}, {}, false},
         true,
         PM_MSRV},
        {"agent switch turned on with global on",
         {{}, false, {}, {}},
         PM_MSRV,
         {{}, true, {}, true},
         true,
         PM_MSRV_AND_ZMS},
        {"direct to cloud becomes server push",
         {},
         PM_DIRECT_TO_CLOUD,
         {{}, {}, {}, false},
         true,
         PM_MSRV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentAccessKey key = key_of(c.key, c.mode);
        EXPECT_EQ(apply_orders_to_key(orders_of(c.orders), key), c.changed);
        EXPECT_EQ(key.push_mode(), c.mode_after);
        if (c.orders.time) {
            EXPECT_EQ(key.first_push_time(), *c.orders.time);
        }
        if (c.orders.data) {
            EXPECT_EQ(key.zms_datasets(), *c.orders.data);
        }
        EXPECT_EQ(key.auth_pass(), full_key().auth_pass()) << "credentials untouched";
    }
}

}  // namespace
}  // namespace qvo

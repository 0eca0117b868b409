// The payload and orders envelopes: a bzip2 round trip checked by the bzip2
// program, encryption checked by unwrapping with the server's private key,
// and the refusals of each step.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <memory>
#include <string>

#include "lib/qvo_mgmt/mgmt_attr/bzip2_codec.h"
#include "lib/qvo_mgmt/mgmt_attr/payload_envelope.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

payload_protection protect(bool compress, bool encrypt, std::string der = {}) {
    payload_protection p;
    p.compress = compress;
    p.encrypt = encrypt;
    p.rsa_public_key_der = std::move(der);
    return p;
}

AgentPayload sample_payload() {
    AgentPayload p;
    p.set_timestamp(1700000000);
    for (int i = 0; i < 50; ++i) {
        auto* u = p.add_mobj_update();
        u->set_uuid("0f8fad5b-d9cb-469f-a165-7086772895" + std::to_string(10 + i));
        u->set_type(MO_TYPE_NMX);
        u->set_full_update(i == 0);
        auto* a = u->add_attr_update();
        a->set_attr_id(26);
        a->set_update_type(UT_UPDATE);
        a->set_string_val("a host name that repeats and compresses well");
    }
    auto* f = p.add_file_payload();
    f->set_file_name("report.tar.bz2");
    f->set_success(false);
    f->set_failed_reason(TF_NOT_FOUND);
    return p;
}

struct pkey_free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

std::string public_der(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PublicKey(key, &der);  // PKCS #1 RSAPublicKey
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

// What a server holding the private key would do: each modulus-sized block
// of the wrapped text decrypts to one chunk.
std::string rsa_unwrap(EVP_PKEY* key, const std::string& wrapped) {
    const std::size_t block = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    std::string out;
    for (std::size_t at = 0; at < wrapped.size(); at += block) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        std::string chunk(block, '\0');
        std::size_t n = chunk.size();
        const int rc =
            EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(chunk.data()), &n,
                             reinterpret_cast<const unsigned char*>(wrapped.data() + at), block);
        EVP_PKEY_CTX_free(ctx);
        if (rc <= 0) return "";
        out.append(chunk.data(), n);
    }
    return out;
}

std::string aes_decrypt(const std::string& key, const std::string& iv, const std::string& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 16, '\0');
    int n1 = 0;
    int n2 = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    EVP_DecryptUpdate(ctx, o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                      static_cast<int>(in.size()));
    const bool ok = EVP_DecryptFinal_ex(ctx, o + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return "";
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

TEST(PayloadEnvelope, CompressedPayloadRoundTripsAndIsOneBzip2Stream) {
    const AgentPayload payload = sample_payload();
    AgentPayloadEnvelope envelope;
    envelope.set_agent_uuid("agent");
    ASSERT_EQ(seal_payload(payload, protect(true, false), envelope), 0);
    EXPECT_EQ(envelope.version(), 3);
    EXPECT_TRUE(envelope.is_compressed());
    EXPECT_FALSE(envelope.is_encrypted());
    EXPECT_EQ(envelope.payload().substr(0, 4), "BZh7");
    EXPECT_LT(envelope.payload().size(), payload.ByteSizeLong());

    // The bzip2 program reads the same stream back to the serialised payload.
    test::temp_dir dir("qvo-bz");
    test::write_file(dir / "payload.bz2", envelope.payload());
    bool ok = false;
    const std::string clear =
        test::run_command("bzip2 -dc '" + (dir / "payload.bz2").string() + "'", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(clear, payload.SerializeAsString());

    // Through the wire and out again, as the server takes it.
    AgentPayloadEnvelope received;
    ASSERT_TRUE(received.ParseFromString(envelope.SerializeAsString()));
    AgentPayload opened;
    ASSERT_EQ(open_payload(received, opened), 0);
    EXPECT_EQ(opened.SerializeAsString(), payload.SerializeAsString());
    EXPECT_EQ(received.agent_uuid(), "agent") << "identity fields stay the caller's";
}

TEST(PayloadEnvelope, UncompressedPayloadIsTheSerialisedMessage) {
    const AgentPayload payload = sample_payload();
    AgentPayloadEnvelope envelope;
    ASSERT_EQ(seal_payload(payload, protect(false, false), envelope), 0);
    EXPECT_TRUE(envelope.has_is_compressed());
    EXPECT_FALSE(envelope.is_compressed());
    EXPECT_EQ(envelope.payload(), payload.SerializeAsString());
    AgentPayload opened;
    ASSERT_EQ(open_payload(envelope, opened), 0);
    EXPECT_EQ(opened.mobj_update_size(), 50);
}

TEST(PayloadEnvelope, EncryptedPayloadUnwrapsWithTheServersPrivateKey) {
    pkey_ptr server(EVP_RSA_gen(2048));
    ASSERT_TRUE(server);
    const AgentPayload payload = sample_payload();
    AgentPayloadEnvelope envelope;
    ASSERT_EQ(seal_payload(payload, protect(true, true, public_der(server.get())), envelope), 0);
    EXPECT_TRUE(envelope.is_compressed());
    EXPECT_TRUE(envelope.is_encrypted());
    EXPECT_EQ(envelope.encrypted_key().size(), 256u);
    EXPECT_EQ(envelope.encrypted_iv().size(), 256u);

    const std::string key = rsa_unwrap(server.get(), envelope.encrypted_key());
    const std::string iv = rsa_unwrap(server.get(), envelope.encrypted_iv());
    ASSERT_EQ(key.size(), 32u);
    ASSERT_EQ(iv.size(), 16u);
    std::string clear;
    ASSERT_EQ(bzip2_decompress(aes_decrypt(key, iv, envelope.payload()), clear), 0)
        << "compression comes before encryption";
    EXPECT_EQ(clear, payload.SerializeAsString());

    // Servers do not decrypt: the payload is refused, not misread.
    AgentPayload opened;
    EXPECT_EQ(open_payload(envelope, opened), -ENOTSUP);

    // A fresh key and IV for every payload.
    AgentPayloadEnvelope second;
    ASSERT_EQ(seal_payload(payload, protect(false, true, public_der(server.get())), second), 0);
    EXPECT_NE(rsa_unwrap(server.get(), second.encrypted_key()), key);
}

TEST(PayloadEnvelope, RefusesWhatCannotBeSealed) {
    AgentPayloadEnvelope envelope;
    envelope.set_payload("before");
    const struct {
        const char* what;
        payload_protection protection;
    } unusable_keys[] = {
        {"no key", protect(false, true)},
        {"not DER", protect(false, true, "not a key")},
    };
    for (const auto& c : unusable_keys) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(seal_payload(sample_payload(), c.protection, envelope), -EKEYREJECTED);
        EXPECT_EQ(envelope.payload(), "before");
        EXPECT_FALSE(envelope.is_encrypted());
    }
    // A key given without asking for encryption is ignored.
    EXPECT_EQ(seal_payload(sample_payload(), protect(false, false, "not a key"), envelope), 0);

    AgentPayload incomplete = sample_payload();
    incomplete.clear_timestamp();
    envelope.set_payload("before");
    EXPECT_EQ(seal_payload(incomplete, protect(false, false), envelope), -EINVAL);
    EXPECT_EQ(envelope.payload(), "before");
}

TEST(PayloadEnvelope, RefusesPayloadsThatDoNotUnwrap) {
    AgentPayloadEnvelope good;
    ASSERT_EQ(seal_payload(sample_payload(), protect(true, false), good), 0);
    const std::string stream = good.payload();
    AgentPayload incomplete;
    incomplete.add_mobj_update()->set_full_update(true);  // no timestamp
    std::string packed_incomplete;
    ASSERT_EQ(bzip2_compress(incomplete.SerializePartialAsString(), packed_incomplete), 0);

    const struct {
        const char* what;
        std::string bytes;
        bool compressed;
        int expected;
    } cases[] = {
        {"truncated stream", stream.substr(0, stream.size() / 2), true, -EBADMSG},
        {"corrupt stream", std::string(stream).replace(20, 4, "xxxx"), true, -EBADMSG},
        {"bytes after the stream", stream + "tail", true, -EBADMSG},
        {"not bzip2 at all", "plain bytes", true, -EBADMSG},
        {"payload without its timestamp", packed_incomplete, true, -EBADMSG},
        {"uncompressed garbage", "\xff\xff\xff", false, -EBADMSG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentPayloadEnvelope envelope;
        envelope.set_payload(c.bytes);
        envelope.set_is_compressed(c.compressed);
        AgentPayload opened;
        EXPECT_EQ(open_payload(envelope, opened), c.expected);
    }

    // A stream that expands beyond the limit is cut off, not held in memory.
    std::string zeros(1 << 20, '\0');
    std::string packed;
    ASSERT_EQ(bzip2_compress(zeros, packed), 0);
    std::string out;
    EXPECT_EQ(bzip2_decompress(packed, out, 1000), -EFBIG);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(bzip2_decompress(packed, out), 0);
    EXPECT_EQ(out, zeros);
    EXPECT_EQ(bzip2_compress("x", out, 0), -EINVAL);
}

// A few hundred bytes of bzip2 that stand for more than the receiver's limit
// are refused at the limit: by default far below the gigabyte such a stream
// can reach, and at the receiver's own setting when it passes one.
TEST(PayloadEnvelope, DecompressionStopsAtTheReceiversLimit) {
    std::string packed;
    ASSERT_EQ(bzip2_compress(std::string(payload_bzip2_max_output + 1, '\0'), packed), 0);
    ASSERT_LT(packed.size(), 4096u);
    AgentPayloadEnvelope bomb;
    bomb.set_payload(packed);
    bomb.set_is_compressed(true);
    AgentPayload opened;
    EXPECT_EQ(open_payload(bomb, opened), -EFBIG);
    EXPECT_LE(payload_bzip2_max_output, std::size_t{64} << 20);

    AgentPayloadEnvelope good;
    ASSERT_EQ(seal_payload(sample_payload(), protect(true, false), good), 0);
    const std::size_t size = sample_payload().ByteSizeLong();
    EXPECT_EQ(open_payload(good, opened, size - 1), -EFBIG);
    EXPECT_EQ(open_payload(good, opened, size), 0);
}

TEST(PayloadEnvelope, AcceptsPayloadVersionsTwoAndThree) {
    for (int v : {-1, 0, 1, 4, 100}) EXPECT_FALSE(payload_version_accepted(v)) << v;
    EXPECT_TRUE(payload_version_accepted(2));
    EXPECT_TRUE(payload_version_accepted(3));
}

TEST(OrdersEnvelope, OrdersRoundTripAsAServerWritesThem) {
    AgentOrders orders;
    orders.set_send_all_data(true);
    orders.set_session_id("session");
    auto* p = orders.add_short_term_update_priority_objects();
    p->set_requester_id("client");
    p->add_short_term_update_priority_object_types(MO_TYPE_HOST);

    AgentOrdersEnvelope envelope;
    ASSERT_EQ(seal_orders(orders, envelope), 0);
    EXPECT_EQ(envelope.version(), 2);
    EXPECT_TRUE(envelope.has_is_encrypted());
    EXPECT_FALSE(envelope.is_encrypted());
    EXPECT_FALSE(envelope.has_encrypted_key());

    AgentOrders read;
    ASSERT_EQ(open_orders(envelope.SerializeAsString(), read), 0);
    EXPECT_EQ(read.SerializeAsString(), orders.SerializeAsString());

    orders.mutable_short_term_update_priority_objects(0)->clear_requester_id();
    EXPECT_EQ(seal_orders(orders, envelope), -EINVAL);
}

TEST(OrdersEnvelope, ReadsRepliesAsAnAgentDoes) {
    auto envelope_bytes = [](bool encrypted, const std::string& orders) {
        AgentOrdersEnvelope e;
        e.set_version(2);
        e.set_is_encrypted(encrypted);
        e.set_orders(orders);
        return e.SerializeAsString();
    };
    AgentOrders with_interval;
    with_interval.set_long_term_push_interval_sec(60);
    const struct {
        const char* what;
        std::string reply;
        int expected;
    } cases[] = {
        {"plain orders", envelope_bytes(false, with_interval.SerializeAsString()), 0},
        {"encrypted but empty reads as empty orders", envelope_bytes(true, ""), 0},
        {"encrypted orders", envelope_bytes(true, with_interval.SerializeAsString()), -ENOTSUP},
        {"orders that do not parse", envelope_bytes(false, "\x08"), -EBADMSG},
        {"envelope without orders", std::string("\x08\x02", 2), -EBADMSG},
        {"not an envelope", "<html>", -EBADMSG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentOrders read;
        EXPECT_EQ(open_orders(c.reply, read), c.expected);
    }
    AgentOrders empty;
    ASSERT_EQ(open_orders(envelope_bytes(true, ""), empty), 0);
    EXPECT_EQ(empty.ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace qvo

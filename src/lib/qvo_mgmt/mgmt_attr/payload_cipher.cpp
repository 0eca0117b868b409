#include "lib/qvo_mgmt/mgmt_attr/payload_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace qvo {

namespace {

struct pkey_free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct pkey_ctx_free {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct cipher_ctx_free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

pkey_ptr parse_rsa_public_key(const std::string& der) {
    if (der.empty()) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    pkey_ptr key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
    if (!key || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
        return nullptr;
    // The chunking below needs room for at least one clear byte per block.
    if (EVP_PKEY_get_size(key.get()) <= 12) return nullptr;
    return key;
}

// PKCS #1 v1.5 encryption of `clear`, chunk by chunk.
int wrap_with_rsa(EVP_PKEY* key, const std::string& clear, std::string& out) {
    out.clear();
    const int modulus = EVP_PKEY_get_size(key);
    const std::size_t chunk = static_cast<std::size_t>(modulus) - 12;
    std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return -EIO;
    for (std::size_t at = 0; at < clear.size(); at += chunk) {
        const std::size_t n = std::min(chunk, clear.size() - at);
        std::string block(static_cast<std::size_t>(modulus), '\0');
        std::size_t written = block.size();
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &written,
                             reinterpret_cast<const unsigned char*>(clear.data() + at), n) <= 0)
            return -EIO;
        block.resize(written);
        out += block;
    }
    return 0;
}

int aes_256_cbc(const std::string& key, const std::string& iv, std::string& buffer) {
    std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1)
        return -EIO;
    std::string out(buffer.size() + 16, '\0');
    int n1 = 0;
    int n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(buffer.data()),
                          static_cast<int>(buffer.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + n1, &n2) != 1)
        return -EIO;
    out.resize(static_cast<std::size_t>(n1 + n2));
    buffer.swap(out);
    return 0;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return {};
    return out;
}

}  // namespace

bool rsa_public_key_usable(const std::string& der) { return parse_rsa_public_key(der) != nullptr; }

int encrypt_payload(std::string& buffer, const std::string& rsa_public_key_der,
                    std::string& encrypted_key, std::string& encrypted_iv) {
    pkey_ptr server_key = parse_rsa_public_key(rsa_public_key_der);
    if (!server_key) return -EKEYREJECTED;
    if (buffer.size() > static_cast<std::size_t>(INT32_MAX) - 16) return -EFBIG;
    const std::string key = random_bytes(32);
    const std::string iv = random_bytes(16);
    if (key.empty() || iv.empty()) return -EIO;
    std::string wrapped_key;
    std::string wrapped_iv;
    if (int rc = wrap_with_rsa(server_key.get(), key, wrapped_key)) return rc;
    if (int rc = wrap_with_rsa(server_key.get(), iv, wrapped_iv)) return rc;
    std::string sealed = buffer;
    if (int rc = aes_256_cbc(key, iv, sealed)) return rc;
    buffer.swap(sealed);
    encrypted_key.swap(wrapped_key);
    encrypted_iv.swap(wrapped_iv);
    return 0;
}

}  // namespace qvo

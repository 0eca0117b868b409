#include "lib/qvo_mgmt/mgmt_attr/orders_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace qvo {

std::string orders_key_for(const std::string& agent_uuid, const std::string& salt) {
    unsigned char derived[orders_key_length];
    if (PKCS5_PBKDF2_HMAC(agent_uuid.data(), static_cast<int>(agent_uuid.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), orders_key_iterations, EVP_sha1(),
                          static_cast<int>(orders_key_length), derived) != 1)
        return {};
    // EVP_EncodeBlock writes no line breaks, unlike the BIO Base64 filter.
    unsigned char text[4 * ((orders_key_length + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(text, derived, static_cast<int>(orders_key_length));
    OPENSSL_cleanse(derived, sizeof derived);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

bool orders_key_matches(const std::string& agent_uuid, const std::string& orders_key,
                        const std::string& salt) {
    const std::string expected = orders_key_for(agent_uuid, salt);
    return !expected.empty() && expected.size() == orders_key.size() &&
           CRYPTO_memcmp(expected.data(), orders_key.data(), expected.size()) == 0;
}

}  // namespace qvo

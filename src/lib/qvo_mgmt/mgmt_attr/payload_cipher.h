// Payload encryption as agents and servers exchange it: AES-256-CBC with
// PKCS #7 padding under a key and IV made for one payload alone; key and IV
// each wrapped with the server's RSA public key (PKCS #1 v1.5 padding), cut
// into chunks of (modulus size - 12) bytes, one modulus-sized block per chunk,
// blocks concatenated.
//
// The format has no integrity protection and the padding is the old RSA one;
// both are kept because the peer's format depends on them. Key and IV come
// straight from the system's random generator.
#pragma once

#include <string>

namespace qvo {

// Whether `der` holds a usable RSA public key (DER, PKCS #1 RSAPublicKey).
bool rsa_public_key_usable(const std::string& der);

// Encrypts `buffer` in place and gives the wrapped key and IV.
// -EKEYREJECTED when `rsa_public_key_der` is not a usable RSA public key,
// -EIO when the cipher fails; `buffer` is unchanged on failure.
int encrypt_payload(std::string& buffer, const std::string& rsa_public_key_der,
                    std::string& encrypted_key, std::string& encrypted_iv);

}  // namespace qvo

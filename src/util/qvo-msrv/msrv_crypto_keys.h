// The server's three stored-credential keys (SMTP, LDAP and vCenter
// passwords), each a 32-byte AES key and a 16-byte IV kept in a protected
// file in the runtime data directory. init() reads each, or makes and
// writes a fresh one when the file is missing. A file that exists but
// cannot be read or unprotected is kept untouched and stops the start-up:
// replacing it would make every password stored under it unreadable.
//
// The records are written once at start-up and only read afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qvo::msrv_crypto_keys {

extern std::uint8_t smtp_key[32], smtp_iv[16];
extern std::uint8_t ldap_key[32], ldap_iv[16];
extern std::uint8_t vcenter_key[32], vcenter_iv[16];

bool load_or_create(const std::string& path, std::uint8_t (&key)[32], std::uint8_t (&iv)[16]);
bool init(const std::filesystem::path& directory);

}  // namespace qvo::msrv_crypto_keys

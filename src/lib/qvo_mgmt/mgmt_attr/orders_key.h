// The orders key: proof that the commands in a server's orders are meant for
// the agent that receives them. It is the Base64 text (no line breaks) of
// PBKDF2-HMAC-SHA1 over the agent's uuid text as the password, an 8-byte salt,
// 10000 iterations and 32 bytes of output: 44 characters.
//
// Agent and server must use the same salt; the default is the one both sides
// have always shared. The key is derived from the agent's uuid alone, which
// travels in every envelope, so it guards against orders meant for another
// agent, not against a party that knows the uuid.
#pragma once

#include <cstddef>
#include <string>

namespace qvo {

inline constexpr char default_orders_key_salt[] = "qv0\x9e" "ordZ";
inline constexpr std::size_t orders_key_salt_size = 8;
inline constexpr int orders_key_iterations = 10000;
inline constexpr std::size_t orders_key_length = 32;

// The orders key for `agent_uuid`; empty only when the derivation fails.
std::string orders_key_for(const std::string& agent_uuid,
                           const std::string& salt = std::string(default_orders_key_salt,
                                                                 orders_key_salt_size));

// Whether `orders_key` is the key of `agent_uuid`, compared in constant time.
bool orders_key_matches(const std::string& agent_uuid, const std::string& orders_key,
                        const std::string& salt = std::string(default_orders_key_salt,
                                                              orders_key_salt_size));

}  // namespace qvo

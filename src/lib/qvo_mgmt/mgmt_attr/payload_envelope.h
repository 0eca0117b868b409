// Wrapping and unwrapping the two envelopes of a push: the agent's payload
// (AgentPayloadEnvelope, payload version 3) and the server's orders in the
// reply (AgentOrdersEnvelope, orders version 2).
//
// A payload's bytes are the serialised AgentPayload, then bzip2-compressed
// when asked, then encrypted when asked: compression comes first. Servers do
// not decrypt payloads: an encrypted one is refused when opened. Orders are
// never compressed or encrypted.
//
// Errors are 0 or a negative errno. Functions are thread-compatible: each call
// works on the messages it is given.
#pragma once

#include <cstddef>
#include <string>

#include "agent_conduit/AgentOrders.pb.h"
#include "common/AgentPayload.pb.h"
#include "lib/qvo_mgmt/mgmt_attr/bzip2_codec.h"

namespace qvo {

inline constexpr int agent_payload_version = 3;
inline constexpr int agent_orders_version = 2;

// How an access key asks the payload to be protected.
struct payload_protection {
    bool compress = false;
    bool encrypt = false;
    std::string rsa_public_key_der;  // read only when encrypt is set
};

// Puts `payload` into `envelope`: version, payload bytes and the compressed
// and encrypted flags with the wrapped key and IV. The envelope's identity
// fields are the caller's. -EINVAL when the payload lacks a required field,
// -EKEYREJECTED when encryption is asked for without a usable RSA public key,
// other negative errno values when compression or encryption fails. On
// failure the envelope is left as it was.
int seal_payload(const AgentPayload& payload, const payload_protection& protection,
                 AgentPayloadEnvelope& envelope);

// Whether a server takes payloads of this version (3, and 2 after conversion).
bool payload_version_accepted(int version);

// Takes the payload out of an envelope as a server does. -ENOTSUP for an
// encrypted payload (servers do not decrypt), -EBADMSG when the bytes do not
// decompress or do not parse as a complete AgentPayload, -EFBIG when they
// decompress beyond `max_bytes` (the receiver's setting; by default 64 MiB).
// The version is the caller's to check.
int open_payload(const AgentPayloadEnvelope& envelope, AgentPayload& payload,
                 std::size_t max_bytes = payload_bzip2_max_output);

// Wraps orders as a server answers a push: version 2, not encrypted.
// -EINVAL when the orders lack a required field.
int seal_orders(const AgentOrders& orders, AgentOrdersEnvelope& envelope);

// Reads the orders of a reply as an agent does: -EBADMSG when `reply` is not
// a complete orders envelope or its orders do not parse, -ENOTSUP when the
// orders are encrypted (an encrypted envelope with empty orders reads as
// empty orders). The version is not checked.
int open_orders(const std::string& reply, AgentOrders& orders);

}  // namespace qvo

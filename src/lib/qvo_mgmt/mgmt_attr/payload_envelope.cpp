#include "lib/qvo_mgmt/mgmt_attr/payload_envelope.h"

#include <cerrno>

#include "lib/qvo_mgmt/mgmt_attr/bzip2_codec.h"
#include "lib/qvo_mgmt/mgmt_attr/message_bytes.h"
#include "lib/qvo_mgmt/mgmt_attr/payload_cipher.h"

namespace qvo {

int seal_payload(const AgentPayload& payload, const payload_protection& protection,
                 AgentPayloadEnvelope& envelope) {
    std::string bytes;
    if (!serialize_complete(payload, bytes)) return -EINVAL;
    if (protection.compress) {
        std::string packed;
        if (int rc = bzip2_compress(bytes, packed)) return rc;
        bytes.swap(packed);
    }
    std::string wrapped_key;
    std::string wrapped_iv;
    if (protection.encrypt) {
        if (int rc = encrypt_payload(bytes, protection.rsa_public_key_der, wrapped_key, wrapped_iv))
            return rc;
    }
    envelope.set_version(agent_payload_version);
    envelope.set_is_compressed(protection.compress);
    if (protection.encrypt) {
        envelope.set_is_encrypted(true);
        envelope.set_encrypted_key(std::move(wrapped_key));
        envelope.set_encrypted_iv(std::move(wrapped_iv));
    } else {
        envelope.clear_is_encrypted();
        envelope.clear_encrypted_key();
        envelope.clear_encrypted_iv();
    }
    envelope.set_payload(std::move(bytes));
    return 0;
}

bool payload_version_accepted(int version) {
    return version == 2 || version == 3;
}

int open_payload(const AgentPayloadEnvelope& envelope, AgentPayload& payload,
                 std::size_t max_bytes) {
    if (envelope.is_encrypted()) return -ENOTSUP;
    const std::string* bytes = &envelope.payload();
    std::string unpacked;
    if (envelope.is_compressed()) {
        if (int rc = bzip2_decompress(envelope.payload(), unpacked, max_bytes)) return rc;
        bytes = &unpacked;
    }
    // ParseFromString checks the required fields of the whole payload.
    if (!payload.ParseFromString(*bytes)) return -EBADMSG;
    return 0;
}

int seal_orders(const AgentOrders& orders, AgentOrdersEnvelope& envelope) {
    std::string bytes;
    if (!serialize_complete(orders, bytes)) return -EINVAL;
    envelope.Clear();
    envelope.set_version(agent_orders_version);
    envelope.set_is_encrypted(false);
    envelope.set_orders(std::move(bytes));
    return 0;
}

int open_orders(const std::string& reply, AgentOrders& orders) {
    AgentOrdersEnvelope envelope;
    if (!envelope.ParseFromString(reply)) return -EBADMSG;
    if (envelope.is_encrypted() && !envelope.orders().empty()) return -ENOTSUP;
    if (!orders.ParseFromString(envelope.orders())) return -EBADMSG;
    return 0;
}

}  // namespace qvo

// A pushed payload as a server takes it: the envelope's bytes, then its
// payload decompressed (never past the receiver's limit) and parsed.
#include <string>

#include "lib/qvo_mgmt/mgmt_attr/payload_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    qvo::AgentPayloadEnvelope envelope;
    if (!envelope.ParsePartialFromString(bytes)) {
        // Not an envelope: take the bytes as a compressed payload, so the
        // fuzzer reaches bzip2 and the payload parse directly too.
        envelope.set_payload(bytes);
        envelope.set_is_compressed(size > 0 && (data[0] & 1));
    }
    qvo::AgentPayload payload;
    (void)qvo::open_payload(envelope, payload, std::size_t{8} << 20);
    return 0;
}

#include "lib/qvo_mgmt/mgmt_attr/message_bytes.h"

namespace qvo {

bool serialize_complete(const google::protobuf::MessageLite& message, std::string& out) {
    out.clear();
    if (!message.IsInitialized()) return false;
    // A buffer of exactly the computed size, as the key writer's format asks.
    out.resize(message.ByteSizeLong());
    if (!message.SerializeToArray(out.data(), static_cast<int>(out.size()))) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace qvo

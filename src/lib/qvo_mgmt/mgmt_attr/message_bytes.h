// Serialising schema messages that must be complete. The protocol-buffer
// library writes a message that lacks a required field without complaint;
// every writer of agent-server messages and key files goes through here so a
// message that a peer would refuse to parse is never written.
#pragma once

#include <string>

#include <google/protobuf/message_lite.h>

namespace qvo {

// The message's bytes into `out`. Returns false, leaving `out` empty, when a
// required field is missing anywhere in the message.
bool serialize_complete(const google::protobuf::MessageLite& message, std::string& out);

}  // namespace qvo

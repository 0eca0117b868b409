#include "lib/qvo_mgmt/mgmt_attr/agent_debug_record.h"

#include <string>

#include "platform/win32/uuid.h"

namespace qvo {

bool begin_agent_debug_run(QvoDebug& record, std::int64_t start_seconds) {
    UUID id{};
    RPC_CSTR text = nullptr;
    if (UuidCreate(&id) != RPC_S_OK || UuidToStringA(&id, &text) != RPC_S_OK) return false;
    const std::string run_id(reinterpret_cast<const char*>(text));
    RpcStringFreeA(&text);
    AgentDebug* agent = record.mutable_agent_dbg();
    agent->set_agent_run_id(run_id);
    agent->set_start_ts(start_seconds);
    return true;
}

}  // namespace qvo

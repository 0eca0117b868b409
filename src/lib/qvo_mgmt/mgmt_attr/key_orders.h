// The access-key settings that a server's orders change: the ZMS transmission
// time, whether ZMS is enabled for this agent, its ZMS data sets, and the push
// mode that follows from the agent's and the server's ZMS switches.
#pragma once

#include "agent_conduit/AgentOrders.pb.h"
#include "common/AgentAccessKey.pb.h"

namespace qvo {

// Applies the ZMS fields that `orders` carries to `key`, each only when it is
// present and differs from the key's value, and answers whether the key
// changed (so the caller rewrites the key file only then).
//
// global_zms_enabled, when present, sets push_mode to PM_MSRV_AND_ZMS when the
// key's agent_zms_enabled (after this call's update) and global_zms_enabled
// are both true, and to PM_MSRV otherwise.
bool apply_orders_to_key(const AgentOrders& orders, AgentAccessKey& key);

}  // namespace qvo

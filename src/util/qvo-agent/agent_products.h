// The products the agent's start-up registers with the product registry
// before it builds the data manager: the management product over the
// in-process management API, or over its REST form at the simulator. The
// device, host-storage, caching-product and appliance products are not part
// of this build; one INFO line names them.
#pragma once

#include <log4cxx/logger.h>

#include <memory>

#include "lib/qvo_mgmt/app/conn_endpoint.h"

namespace qvo {

void register_agent_products(const std::shared_ptr<conn_endpoint>& sim_endpoint,
                             const log4cxx::LoggerPtr& logger);

}  // namespace qvo

#include "util/qvo-agent/agent_products.h"

#include "lib/qvo_mgmt/mgmt/mgmt_product.h"
#include "lib/qvo_mgmt/mgmt/mgmt_rest_api.h"
#include "lib/qvo_mgmt/mgmt/production_mgmt_api.h"

namespace qvo {

void register_agent_products(const std::shared_ptr<conn_endpoint>& sim_endpoint,
                             const log4cxx::LoggerPtr& logger) {
    if (sim_endpoint)
        register_product(
            std::make_shared<mgmt_product>(std::make_shared<mgmt_rest_api>(sim_endpoint)));
    else
        register_product(std::make_shared<mgmt_product>(std::make_shared<production_mgmt_api>()));
    LOG4CXX_INFO(logger,
                 "Device, host-storage, caching-product and appliance products not present "
                 "in this build; only the management product is registered.");
}

}  // namespace qvo

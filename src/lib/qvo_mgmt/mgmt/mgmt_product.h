// The management product plug-in (product type 0x10): the agent's model of
// itself. It depends on no other product; its initialisation starts the
// management API, registers the management status messages, its object-type
// callbacks and the management attribute table. It gives the data manager the
// compound host manager with the product's own host manager in it, and the
// commands on the host: CREATE_SYSTEM_LOG (a bug report) and UPDATE_OBJ. The
// bug-report manager is not part of this build: its absence is logged once.
//
// All operations run on the agent's run thread during start-up and shutdown.
#pragma once

#include <log4cxx/logger.h>

#include <memory>
#include <set>
#include <string>

#include "lib/qvo_mgmt/mgmt/mgmt_api.h"
#include "lib/qvo_mgmt/mobj/sdk_product.h"

namespace qvo {

// The access code the products hand their libraries at initialisation.
inline constexpr std::uint32_t client_access_code = 0x51A3B6D8;

class mgmt_product : public sdk_product {
public:
    explicit mgmt_product(std::shared_ptr<mgmt_api> api);

    sdk_product_type get_type() const override { return product_mgmt; }
    std::shared_ptr<std::vector<sdk_product_type>> get_dependencies() const override;
    void register_types(veltra_data_mgr& data_mgr) override;
    void register_commands(veltra_data_mgr& data_mgr,
                           std::shared_ptr<command_mgr> commands) override;
    bool initialize(veltra_data_mgr& data_mgr) override;
    void finalize() override;
    void add_blacklisted_ip_addresses(std::set<std::string>& addresses) const override;

private:
    std::shared_ptr<mgmt_api> mgmt_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo

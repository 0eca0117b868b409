// Product plug-ins and the process-wide product registry.
//
// Each product the management core serves (management, flash devices, host
// storage, caching product, appliance) is a plug-in built around its API
// object. The program registers every product before it constructs the data
// manager, which orders them by their dependencies, initialises them, and
// lets each one register its manager factories, update prerequisites,
// callbacks and commands.
//
// Thread safety: the registry is not locked. It is filled by the program's
// start-up before the data manager exists, read by the update thread, and
// emptied by the data manager's finalisation.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/qvo_mgmt/mobj/api.h"
#include "lib/qvo_mgmt/mobj/object_types.h"

namespace qvo {

class veltra_data_mgr;
class command_mgr;

class sdk_product {
public:
    explicit sdk_product(std::shared_ptr<api> product_api) : api_(std::move(product_api)) {}
    virtual ~sdk_product() = default;
    sdk_product(const sdk_product&) = delete;
    sdk_product& operator=(const sdk_product&) = delete;

    // The product's one bit; constant.
    virtual sdk_product_type get_type() const = 0;
    // The products that must be initialised first; a fresh vector each call.
    virtual std::shared_ptr<std::vector<sdk_product_type>> get_dependencies() const = 0;
    // Registers manager factories, update prerequisites and post-create
    // callbacks; called once, right after a successful initialize.
    virtual void register_types(veltra_data_mgr& data_mgr) = 0;
    // Registers command creators and refresh types; called once after all
    // managers exist.
    virtual void register_commands(veltra_data_mgr& data_mgr,
                                   std::shared_ptr<command_mgr> commands) = 0;
    // Brings the product up (API, message tables, attribute table, object-type
    // callbacks); true on success. On failure the product logs why.
    virtual bool initialize(veltra_data_mgr& data_mgr) = 0;
    // Shuts the product's API down.
    virtual void finalize();
    virtual std::shared_ptr<api> get_api() const { return api_; }
    // Adds the addresses that must never be reported as the host's address.
    virtual void add_blacklisted_ip_addresses(std::set<std::string>& addresses) const;

protected:
    std::shared_ptr<api> api_;
};

// Enters a product under its type, replacing one registered earlier.
void register_product(std::shared_ptr<sdk_product> product);
// The registered products by type, ascending.
const std::map<std::uint64_t, std::shared_ptr<sdk_product>>& registered_products();
// Every registered type, each after its dependencies; ties in ascending type
// order within a sweep. A cycle or a dependency on an unregistered type
// empties the registry and throws std::runtime_error("product dependency
// cycle detected").
std::shared_ptr<std::vector<sdk_product_type>> order_products();
// Releases every registered product.
void clear_product_registry();

}  // namespace qvo

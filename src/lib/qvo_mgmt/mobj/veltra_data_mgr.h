// The data manager: the hub of the managed-object framework in every program
// that carries the management core.
//
// At construction it initialises the registered products in dependency order,
// lets each register one object-manager factory per type it serves, creates
// one manager per type in update order (each type after the types it names as
// prerequisites; ties by ascending type number), runs the post-create
// callbacks and lets the products register their commands. From then on
// update() runs the update pass: every manager refreshes its objects in update
// order, the object types a management server asked for (priority objects)
// first, and between managers the program's callback runs (the agent's
// heralds), which may name new priority objects.
//
// Thread safety: the data manager takes no lock of its own. Its tables,
// products and managers are written only during construction and destruction.
// update(), update_order(), set_priority_objects() and connect_managers() are
// called from one thread (the agent's frame loop); the read-only accessors
// and modify_object() may be called from any thread.
#pragma once

#include <log4cxx/logger.h>
#include <boost/function.hpp>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/qvo_mgmt/app/ini_parser.h"
#include "lib/qvo_mgmt/app/update_cache_callback.h"
#include "lib/qvo_mgmt/mobj/command_mgr.h"
#include "lib/qvo_mgmt/mobj/mobj_mgr_base.h"
#include "lib/qvo_mgmt/mobj/sdk_product.h"

namespace qvo {

class veltra_data_mgr;

using manager_factory = boost::function<std::shared_ptr<mobj_mgr_base>(const veltra_data_mgr&)>;
using post_create_callback = boost::function<void(const veltra_data_mgr&)>;
using type_list = std::list<managed_object_type>;

// Requests that reach the data manager from other threads.
class veltra_data_mgr_requests {
public:
    virtual ~veltra_data_mgr_requests() = default;
    // Set when a server asks for a full refresh; update() honours and clears it.
    std::atomic<bool> full_agent_refresh{false};
};

class veltra_data_mgr {
public:
    // `interval_file` may be empty: every interval then has its default.
    // Throws std::runtime_error("product dependency cycle detected") and
    // boost::bad_function_call for an empty factory or callback.
    veltra_data_mgr(std::shared_ptr<const std::string> interval_file, bool host_storage_enabled,
                    bool debug_collection);
    virtual ~veltra_data_mgr();
    veltra_data_mgr(const veltra_data_mgr&) = delete;
    veltra_data_mgr& operator=(const veltra_data_mgr&) = delete;

    virtual void register_manager_factory(managed_object_type type, manager_factory factory);
    virtual void add_post_create_callback(post_create_callback callback);
    // before_type's manager is then updated before type's.
    virtual void add_update_prerequisite(managed_object_type type, managed_object_type before_type);
    virtual void add_operation_refresh_type(managed_object_type type, managed_object_type refresh);
    virtual void add_settable_refresh_type(managed_object_type type, managed_object_type refresh);
    virtual void connect_managers();
    // One update (see veltra_data_mgr.cpp); callback may be null.
    virtual void update(update_cache_callback* callback);
    virtual bool is_product_enabled(sdk_product_type type) const;
    virtual bool commands_running() const;
    virtual std::uint64_t get_product_mask() const { return product_mask; }
    virtual std::shared_ptr<ini_parser> get_update_intervals() const { return update_intervals; }
    virtual bool is_host_storage_enabled() const { return host_storage_enabled; }
    virtual bool is_debug_collection() const { return debug_collection; }
    virtual std::shared_ptr<object_manager> get_manager(managed_object_type type) const;
    virtual std::shared_ptr<command_mgr> get_command_manager() const;
    // Applies `data` to the object `uuid` of data's type; true when the
    // handler answered 0.
    virtual bool modify_object(std::shared_ptr<mobj_bucket> data, const std::string& uuid);

    // The product registered under `type`, or empty.
    static std::shared_ptr<sdk_product> lookup_by_type(sdk_product_type type);

    void set_priority_objects(const std::set<managed_object_type>& types);
    const std::set<managed_object_type>& get_priority_objects() const { return priority_objects; }
    std::shared_ptr<type_list> update_order();
    std::shared_ptr<const type_list> get_operation_refresh_types(managed_object_type type) const;
    std::shared_ptr<const type_list> get_settable_refresh_types(managed_object_type type) const;
    std::shared_ptr<veltra_data_mgr_requests> get_requests() const { return requests; }
    void set_update_operation_managers(bool on) { update_operation_managers = on; }

private:
    void initialize_products();
    void create_managers();
    void register_product_commands();
    void update_mobj_mgrs(bool refresh_handle_data, update_cache_callback* callback);
    void apply_priority_objects(type_list& order);
    void release_managers();
    void finalize_products();

    std::vector<std::shared_ptr<sdk_product>> products;
    std::uint64_t product_mask = 0;
    std::map<std::int32_t, std::shared_ptr<object_manager>> managers;
    std::list<post_create_callback> post_create_callbacks;
    std::map<std::int32_t, manager_factory> manager_factories;
    std::map<std::int32_t, std::shared_ptr<type_list>> update_prerequisites;
    std::map<std::int32_t, std::shared_ptr<type_list>> operation_refresh_types;
    std::map<std::int32_t, std::shared_ptr<type_list>> settable_refresh_types;
    std::shared_ptr<type_list> cached_update_order = std::make_shared<type_list>();
    bool update_operation_managers = true;
    std::shared_ptr<ini_parser> update_intervals;
    bool host_storage_enabled;
    bool debug_collection;
    std::shared_ptr<command_mgr> command_manager;
    std::shared_ptr<veltra_data_mgr_requests> requests;
    std::set<managed_object_type> priority_objects;
    log4cxx::LoggerPtr logger;
};

}  // namespace qvo

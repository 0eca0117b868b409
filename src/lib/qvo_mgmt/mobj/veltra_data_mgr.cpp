#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"

#include <boost/thread/exceptions.hpp>

#include <algorithm>
#include <sstream>

#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/op_mgr_base.h"
#include "lib/qvo_mgmt/mobj/status_messages.h"

namespace qvo {

namespace {

template <typename Set>
std::string join_types(const Set& types) {
    std::ostringstream out;
    bool first = true;
    for (auto t : types) {
        if (!first) out << ",";
        out << static_cast<std::int32_t>(t);
        first = false;
    }
    return out.str();
}

void append(std::map<std::int32_t, std::shared_ptr<type_list>>& table, managed_object_type key,
            managed_object_type value) {
    auto& list = table[key];
    if (!list) list = std::make_shared<type_list>();
    list->push_back(value);
}

std::shared_ptr<const type_list> find_list(
    const std::map<std::int32_t, std::shared_ptr<type_list>>& table, managed_object_type key) {
    auto it = table.find(key);
    if (it == table.end()) return nullptr;
    return it->second;
}

}  // namespace

veltra_data_mgr::veltra_data_mgr(std::shared_ptr<const std::string> interval_file,
                                 bool host_storage_enabled_, bool debug_collection_)
    : host_storage_enabled(host_storage_enabled_),
      debug_collection(debug_collection_),
      logger(log4cxx::Logger::getLogger("veltra_data_mgr")) {
    update_intervals = std::make_shared<ini_parser_impl>(interval_file);
    command_manager = std::make_shared<command_mgr>(update_intervals);
    requests = std::make_shared<veltra_data_mgr_requests>();
    init_error_messages();
    mgmt_status_messages_init();
    register_message_lookup(90000, mgmt_status_message);
    auto commands = command_manager;
    register_manager_factory(mobj_type_command,
                             [commands](const veltra_data_mgr&) { return commands; });
    initialize_products();
    create_managers();
    register_product_commands();
}

veltra_data_mgr::~veltra_data_mgr() {
    release_managers();
    try {
        finalize_products();
    } catch (const std::exception& e) {
        LOG4CXX_ERROR(logger, "Finalizing products failed: " << e.what());
    }
}

std::shared_ptr<sdk_product> veltra_data_mgr::lookup_by_type(sdk_product_type type) {
    const auto& products = registered_products();
    auto it = products.find(type);
    return it == products.end() ? nullptr : it->second;
}

void veltra_data_mgr::register_manager_factory(managed_object_type type, manager_factory factory) {
    manager_factories[type] = std::move(factory);
    cached_update_order->clear();
}

void veltra_data_mgr::add_post_create_callback(post_create_callback callback) {
    post_create_callbacks.push_back(std::move(callback));
}

void veltra_data_mgr::add_update_prerequisite(managed_object_type type,
                                              managed_object_type before_type) {
    append(update_prerequisites, type, before_type);
    cached_update_order->clear();
}

void veltra_data_mgr::add_operation_refresh_type(managed_object_type type,
                                                 managed_object_type refresh) {
    append(operation_refresh_types, type, refresh);
}

void veltra_data_mgr::add_settable_refresh_type(managed_object_type type,
                                                managed_object_type refresh) {
    append(settable_refresh_types, type, refresh);
}

std::shared_ptr<const type_list> veltra_data_mgr::get_operation_refresh_types(
    managed_object_type type) const {
    return find_list(operation_refresh_types, type);
}

std::shared_ptr<const type_list> veltra_data_mgr::get_settable_refresh_types(
    managed_object_type type) const {
    return find_list(settable_refresh_types, type);
}

void veltra_data_mgr::initialize_products() {
    products.reserve(registered_products().size());
    auto order = order_products();
    for (auto type : *order) {
        auto product = lookup_by_type(type);
        if (!product || !product->initialize(*this)) continue;
        products.push_back(product);
        product_mask |= product->get_type();
        product->register_types(*this);
    }
}

std::shared_ptr<type_list> veltra_data_mgr::update_order() {
    if (!cached_update_order->empty()) return cached_update_order;
    std::list<managed_object_type> pending;
    for (const auto& [type, factory] : manager_factories) pending.push_back(type);
    const std::size_t n = pending.size();
    auto placed = [&](managed_object_type t) {
        return std::find(cached_update_order->begin(), cached_update_order->end(), t) !=
               cached_update_order->end();
    };
    for (std::size_t sweep = 0; sweep <= n && !pending.empty(); ++sweep) {
        for (auto it = pending.begin(); it != pending.end();) {
            auto prereq = update_prerequisites.find(*it);
            bool ready = true;
            if (prereq != update_prerequisites.end() && prereq->second) {
                for (auto before : *prereq->second) ready = ready && placed(before);
            }
            if (ready) {
                cached_update_order->push_back(*it);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    return cached_update_order;
}

void veltra_data_mgr::create_managers() {
    auto order = update_order();
    for (auto type : *order) managers[type] = manager_factories.at(type)(*this);
    for (auto& callback : post_create_callbacks) callback(*this);
}

void veltra_data_mgr::register_product_commands() {
    for (auto& product : products) product->register_commands(*this, command_manager);
}

void veltra_data_mgr::connect_managers() {
    const type_list order = *update_order();  // a copy: connecting does not consume the order
    for (auto type : order) {
        auto it = managers.find(type);
        if (it != managers.end() && it->second) it->second->connect_signals();
    }
}

void veltra_data_mgr::update(update_cache_callback* callback) {
    if (!requests->full_agent_refresh) {
        update_mobj_mgrs(false, callback);
        if (!requests->full_agent_refresh) return;
    }
    // Requested before this call or during the normal pass: one forced pass.
    update_mobj_mgrs(true, callback);
    requests->full_agent_refresh = false;
}

void veltra_data_mgr::update_mobj_mgrs(bool refresh_handle_data, update_cache_callback* callback) {
    for (const auto& [type, product] : registered_products()) {
        if (auto product_api = product->get_api()) product_api->update_starting();
    }
    auto order = update_order();
    apply_priority_objects(*order);
    auto remaining = priority_objects;
    bool previous_not_priority = false;
    while (!order->empty()) {
        if (!remaining.empty() && logger->isDebugEnabled())
            LOG4CXX_DEBUG(logger, "remaining priority objects: " << join_types(remaining));
        if (previous_not_priority && remaining.empty() && !priority_objects.empty()) {
            apply_priority_objects(*order);
            remaining = priority_objects;
        }
        const managed_object_type type = order->front();
        order->pop_front();
        previous_not_priority = remaining.erase(type) == 0;
        auto it = managers.find(type);
        const bool has_manager = it != managers.end() && it->second;
        if (!update_operation_managers && has_manager &&
            dynamic_cast<op_mgr_base*>(it->second.get()))
            continue;
        if (has_manager) it->second->update_cache(refresh_handle_data);
        if (callback) {
            set_priority_objects(callback->run_heralds_if_ready(type));
            if (!priority_objects.empty() && logger->isDebugEnabled())
                LOG4CXX_DEBUG(logger, "Priority objects after update_cache_called: "
                                          << join_types(priority_objects));
        } else {
            priority_objects.clear();
        }
    }
}

void veltra_data_mgr::apply_priority_objects(type_list& order) {
    if (priority_objects.empty()) return;
    order.remove_if([this](managed_object_type t) { return priority_objects.count(t) > 0; });
    order.insert(order.begin(), priority_objects.begin(), priority_objects.end());
}

void veltra_data_mgr::set_priority_objects(const std::set<managed_object_type>& types) {
    std::set<managed_object_type> kept;
    for (auto t : types) {
        if (update_prerequisites.count(t)) kept.insert(t);
    }
    priority_objects = std::move(kept);
}

bool veltra_data_mgr::is_product_enabled(sdk_product_type type) const {
    return (product_mask & type) != 0;
}

bool veltra_data_mgr::commands_running() const {
    auto commands = get_command_manager();
    return commands && commands->has_running_commands();
}

std::shared_ptr<object_manager> veltra_data_mgr::get_manager(managed_object_type type) const {
    auto it = managers.find(type);
    return it == managers.end() ? nullptr : it->second;
}

std::shared_ptr<command_mgr> veltra_data_mgr::get_command_manager() const {
    return std::dynamic_pointer_cast<command_mgr>(get_manager(mobj_type_command));
}

bool veltra_data_mgr::modify_object(std::shared_ptr<mobj_bucket> data, const std::string& uuid) {
    if (!data) return false;
    auto manager = get_manager(data->get_type());
    if (!manager) return false;
    auto hnd = manager->get_hnd(uuid);
    if (!hnd) return false;
    qvo_error err{};
    return hnd->modify_object(data, err) == 0;
}

void veltra_data_mgr::release_managers() {
    command_manager.reset();
    managers.clear();
}

void veltra_data_mgr::finalize_products() {
    std::vector<std::shared_ptr<sdk_product>> reversed(products.rbegin(), products.rend());
    for (auto& product : reversed) {
        try {
            product->finalize();
        } catch (const boost::thread_interrupted&) {
            LOG4CXX_INFO(logger, "Caught thread_interrupted while finalizing product: "
                                     << sdk_product_type::mask_to_string(product->get_type()));
        }
    }
    clear_product_registry();
}

}  // namespace qvo

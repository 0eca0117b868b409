// The interfaces every object manager offers. A manager owns the handlers of
// all objects of one managed-object type of one product, keyed by uuid.
//
//  - object_manager_base: what the payload side and the heralds see (object
//    ids, records by uuid, the two signals);
//  - mobj_data_mgr: holds the two signals - availability (a handler added or
//    removed) and data-changed (an object's attributes changed);
//  - object_manager: what the data manager and the operations drive.
// Both object_manager and mobj_data_mgr derive virtually from
// object_manager_base, so a manager has one of it.
#pragma once

#include <boost/signals2.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "lib/qvo_mgmt/mobj/hnd_base.h"

namespace qvo {

using availability_signal_t = boost::signals2::signal<void(std::shared_ptr<hnd_identity>, bool)>;
using hnd_map = std::map<std::string, std::shared_ptr<hnd_base>>;

class object_manager_base {
public:
    virtual ~object_manager_base() = default;
    virtual void get_object_ids(std::set<std::string>& out) = 0;
    virtual std::shared_ptr<mobj_bucket> get_object_bucket(const std::string& uuid) = 0;
    virtual std::shared_ptr<mobj_bucket> get_object_typed_bucket(const std::string& uuid) = 0;
    virtual boost::signals2::connection connect_availability(
        const availability_signal_t::slot_type& slot) = 0;
    virtual boost::signals2::connection connect_data_changed(
        const data_changed_signal_t::slot_type& slot) = 0;
    virtual void disconnect(boost::signals2::connection& connection) = 0;
};

class mobj_data_mgr : public virtual object_manager_base {
public:
    boost::signals2::connection connect_availability(
        const availability_signal_t::slot_type& slot) override {
        return availability_signal.connect(slot);
    }
    boost::signals2::connection connect_data_changed(
        const data_changed_signal_t::slot_type& slot) override {
        return data_changed_signal.connect(slot);
    }
    void disconnect(boost::signals2::connection& connection) override { connection.disconnect(); }

protected:
    availability_signal_t availability_signal;
    data_changed_signal_t data_changed_signal;
};

class object_manager : public virtual object_manager_base {
public:
    virtual managed_object_type get_type() const = 0;
    // Connects to other managers' signals; called once after all managers exist.
    virtual void connect_signals() = 0;
    // Re-lists the product's objects; true when a handler was added or removed.
    virtual bool refresh_hnd_list() = 0;
    virtual void update_cache(bool refresh_handle_data) = 0;
    virtual std::shared_ptr<hnd_base> get_hnd(const std::string& uuid) = 0;
    virtual sdk_product_type get_product_type() const = 0;
    virtual hnd_map& get_hnds() = 0;
    virtual void connect_hnd(std::shared_ptr<hnd_base> hnd) = 0;
    virtual std::uint64_t get_sdk_handle(void** out, const std::string& uuid, qvo_error& err) = 0;
    virtual void create_from_sdk_handle(const void* sdk_handle,
                                        std::map<std::string, std::string>& values) = 0;
    virtual bool remove_hnd(const std::string& uuid) = 0;
};

// Tells a manager's product that its cached data of a type must be fetched again.
class mobj_type_cache_control {
public:
    virtual ~mobj_type_cache_control() = default;
    virtual void mark_type_stale(managed_object_type type) = 0;
};

class no_op_mobj_type_cache_control : public mobj_type_cache_control {
public:
    void mark_type_stale(managed_object_type) override {}
};

}  // namespace qvo

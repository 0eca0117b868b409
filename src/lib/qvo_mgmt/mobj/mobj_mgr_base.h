// The base of every object manager: one per managed-object type and product.
//
// On every update pass (update_cache) it re-lists the product's objects when
// the type's recache interval has run out (or on the first pass, a forced
// pass, or after a handler asked for a rescan), creating handlers for new
// objects and dropping those of vanished ones, then refreshes every handler.
// Each step is timed; steps over 100 ms are logged at debug level and steps
// over one minute at warn level and in the event log. The update thread can
// be interrupted (boost::thread interruption) between steps.
//
// Concrete managers supply get_type, get_product_type and, when they discover
// objects, discover_current_sdk_handles and create_hnd_from_sdk_handle.
//
// Thread safety: update_cache runs on the update-pass thread. hnds_lock
// (recursive) is held for the handler-data loop, for the prune-and-add step of
// a refresh, and by get_hnd and get_object_ids. add_hnd and remove_hnd take no
// lock: callers outside the refresh path hold hnds_lock around them.
// Discovery runs without the lock. Signals are raised on the thread that adds,
// removes or refreshes; slots must not wait for a thread that needs this lock.
#pragma once

#include <log4cxx/logger.h>
#include <boost/function.hpp>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/qvo_mgmt/app/ini_parser.h"
#include "lib/qvo_mgmt/mobj/api.h"
#include "lib/qvo_mgmt/mobj/object_manager.h"

namespace qvo {

using sdk_handle_map = std::map<std::string, void*>;
using sdk_handle_disposer = boost::function<void(void*)>;

// The disposer a manager that discovers nothing answers with.
void no_op_disposer(void*);

class mobj_mgr_base : public virtual object_manager, public mobj_data_mgr {
public:
    explicit mobj_mgr_base(std::shared_ptr<ini_parser> settings);
    ~mobj_mgr_base() override;
    mobj_mgr_base(const mobj_mgr_base&) = delete;
    mobj_mgr_base& operator=(const mobj_mgr_base&) = delete;

    virtual void destroy_sdk_handle(std::shared_ptr<api> product_api, void* handle);
    virtual void add_hnd(std::shared_ptr<hnd_base> hnd);
    // Fills `found` with uuid -> SDK handle and answers the disposer for
    // handles that are not kept. Default: nothing found, no_op_disposer.
    virtual sdk_handle_disposer discover_current_sdk_handles(std::shared_ptr<sdk_handle_map> found);
    virtual std::shared_ptr<hnd_base> create_hnd_from_sdk_handle(
        const std::pair<const std::string, void*>& entry);
    virtual bool remove_vanished_hnds(std::shared_ptr<sdk_handle_map> found);
    virtual bool add_discovered_hnds(std::shared_ptr<sdk_handle_map> found,
                                     sdk_handle_disposer disposer);
    virtual void set_type_cache_control(std::shared_ptr<mobj_type_cache_control> control);

    // object_manager
    void connect_signals() override {}
    bool refresh_hnd_list() override;
    void update_cache(bool refresh_handle_data) override;
    std::shared_ptr<hnd_base> get_hnd(const std::string& uuid) override;
    hnd_map& get_hnds() override { return hnds; }
    void connect_hnd(std::shared_ptr<hnd_base> hnd) override;
    std::uint64_t get_sdk_handle(void** out, const std::string& uuid, qvo_error& err) override;
    void create_from_sdk_handle(const void*, std::map<std::string, std::string>&) override {}
    bool remove_hnd(const std::string& uuid) override;

    // object_manager_base
    void get_object_ids(std::set<std::string>& out) override;
    std::shared_ptr<mobj_bucket> get_object_bucket(const std::string&) override { return nullptr; }
    std::shared_ptr<mobj_bucket> get_object_typed_bucket(const std::string&) override {
        return nullptr;
    }

    void set_updates_enabled(bool enabled);
    void allow_thread_interruption() const;
    void allow_thread_interruption_during_sdk_handle_iterate(api* product_api, void** handle) const;

    // Reports a timed step: over 60000 ms at warn level and to the event log,
    // over 100 ms at debug level, otherwise nothing.
    void checkDurationExceeded(long milliseconds, const std::string& text) const;
    // "HH:MM:SS" plus ".uuuuuu" when the fraction is not zero.
    static std::string format_duration(std::int64_t microseconds);

    std::recursive_mutex& get_hnds_lock() { return hnds_lock; }

protected:
    std::string display_name() const;

    hnd_map hnds;
    std::recursive_mutex hnds_lock;
    std::list<boost::signals2::connection> connections;
    std::shared_ptr<ini_parser> settings;
    std::shared_ptr<mobj_type_cache_control> type_cache_control;
    std::int64_t last_list_update = 0;
    std::int64_t list_interval = -1;  // -1: not read yet; 0: no timed re-listing
    bool updates_enabled = true;
    log4cxx::LoggerPtr logger;
};

}  // namespace qvo

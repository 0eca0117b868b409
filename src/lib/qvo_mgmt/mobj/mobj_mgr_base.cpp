#include "lib/qvo_mgmt/mobj/mobj_mgr_base.h"

#include <log4cxx/logger.h>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/app/utc_clock.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/object_type_services.h"

namespace qvo {

namespace {

std::int64_t now_microseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Times one call; answers its duration in microseconds.
template <typename F>
std::int64_t timed(F&& f) {
    const auto start = now_microseconds();
    f();
    return now_microseconds() - start;
}

const char* digit(bool b) {
    return b ? "1" : "0";
}

}  // namespace

void no_op_disposer(void*) {}

mobj_mgr_base::mobj_mgr_base(std::shared_ptr<ini_parser> settings_)
    : settings(std::move(settings_)),
      type_cache_control(std::make_shared<no_op_mobj_type_cache_control>()),
      logger(log4cxx::Logger::getLogger("mobj_mgr_base")) {}

mobj_mgr_base::~mobj_mgr_base() {
    for (auto& c : connections) c.disconnect();
}

std::string mobj_mgr_base::format_duration(std::int64_t us) {
    if (us < 0) us = 0;
    const auto seconds = us / 1000000;
    const auto fraction = us % 1000000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    std::string out = buf;
    if (fraction) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(fraction));
        out += buf;
    }
    return out;
}

std::string mobj_mgr_base::display_name() const {
    return sdk_product_type::mask_to_string(get_product_type()) + "." +
           managed_object_type::to_string(get_type());
}

void mobj_mgr_base::checkDurationExceeded(long milliseconds, const std::string& text) const {
    if (milliseconds > 60000) {
        LOG4CXX_WARN(logger, text);
        report_to_event_log(logger, text, event_level_warning, event_id_warning);
    } else if (milliseconds > 100) {
        LOG4CXX_DEBUG(logger, text);
    }
}

void mobj_mgr_base::update_cache(bool refresh_handle_data) {
    if (!updates_enabled) return;
    const bool first_update = list_interval == -1;
    if (first_update) list_interval = get_recache_interval(get_type(), settings);
    if (refresh_handle_data) type_cache_control->mark_type_stale(get_type());
    const std::int64_t interval = get_recache_interval(get_type(), settings);
    const std::int64_t now = now_utc_seconds();
    const std::string name = display_name();
    const std::string flags = std::string(", first_update: ") + digit(first_update) +
                              ", refresh_handle_data: " + digit(refresh_handle_data);

    if (first_update || refresh_handle_data ||
        (list_interval != 0 && now >= last_list_update + interval)) {
        LOG4CXX_DEBUG(logger, "Updating handle list for mobj type: " << name << ", next update in "
                                                                     << interval << " seconds.");
        const auto us = timed([&] { refresh_hnd_list(); });
        checkDurationExceeded(
            static_cast<long>(us / 1000),
            "Updating handle list for " + name + " took " + format_duration(us) + flags);
        last_list_update = now;
    }
    allow_thread_interruption();

    bool rescan = false;
    {
        std::lock_guard<std::recursive_mutex> lock(hnds_lock);
        const auto loop_start = now_microseconds();
        // A handler's slots may remove handlers; walk a snapshot of the map.
        std::vector<std::pair<std::string, std::shared_ptr<hnd_base>>> snapshot(hnds.begin(),
                                                                                hnds.end());
        for (auto& entry : snapshot) {
            // Named, not bound: lambdas may not capture structured bindings
            // before clang 16.
            const std::string& uuid = entry.first;
            const std::shared_ptr<hnd_base>& hnd = entry.second;
            const auto us = timed([&] { hnd->update_data_cache(refresh_handle_data); });
            checkDurationExceeded(static_cast<long>(us / 1000),
                                  "Updating individual handle data " + name + " took " +
                                      format_duration(us) + ", uuid: " + uuid + flags);
            if (!rescan && hnd->rescan_required()) rescan = true;
            allow_thread_interruption();
        }
        const auto us = now_microseconds() - loop_start;
        checkDurationExceeded(
            static_cast<long>(us / 1000),
            "Updating all handle data " + name + ", took " + format_duration(us) + flags);
    }
    allow_thread_interruption();

    if (rescan) {
        const auto us = timed([&] { refresh_hnd_list(); });
        checkDurationExceeded(static_cast<long>(us / 1000), "Updating handle list for " + name +
                                                                ", took " + format_duration(us) +
                                                                ", rescan_required: 1");
        allow_thread_interruption();
    }
}

bool mobj_mgr_base::refresh_hnd_list() {
    auto found = std::make_shared<sdk_handle_map>();
    auto disposer = discover_current_sdk_handles(found);
    allow_thread_interruption();
    if (auto target = disposer.target<void (*)(void*)>(); target && *target == &no_op_disposer)
        return false;
    std::lock_guard<std::recursive_mutex> lock(hnds_lock);
    const bool removed = remove_vanished_hnds(found);
    const bool added = add_discovered_hnds(found, disposer);
    return removed || added;
}

sdk_handle_disposer mobj_mgr_base::discover_current_sdk_handles(std::shared_ptr<sdk_handle_map>) {
    return sdk_handle_disposer(&no_op_disposer);
}

std::shared_ptr<hnd_base> mobj_mgr_base::create_hnd_from_sdk_handle(
    const std::pair<const std::string, void*>&) {
    throw std::runtime_error(
        "This method must be implemented by classes which implement "
        "discover_current_sdk_handles");
}

bool mobj_mgr_base::remove_vanished_hnds(std::shared_ptr<sdk_handle_map> found) {
    std::vector<std::string> vanished;
    for (const auto& [uuid, hnd] : hnds) {
        if (!found->count(uuid)) vanished.push_back(uuid);
    }
    for (const auto& uuid : vanished) remove_hnd(uuid);
    return !vanished.empty();
}

bool mobj_mgr_base::add_discovered_hnds(std::shared_ptr<sdk_handle_map> found,
                                        sdk_handle_disposer disposer) {
    bool added = false;
    for (const auto& entry : *found) {
        if (!hnds.count(entry.first)) {
            add_hnd(create_hnd_from_sdk_handle(entry));
            added = true;
        } else {
            disposer(entry.second);  // throws boost::bad_function_call when empty
        }
    }
    disposer.clear();
    return added;
}

void mobj_mgr_base::add_hnd(std::shared_ptr<hnd_base> hnd) {
    if (!hnd) return;
    hnds[hnd->uuid()] = hnd;
    availability_signal(hnd, true);
    hnd->update_data_cache();
    connect_hnd(hnd);
}

bool mobj_mgr_base::remove_hnd(const std::string& uuid) {
    auto it = hnds.find(uuid);
    if (it == hnds.end()) return false;
    auto hnd = it->second;
    hnds.erase(it);
    availability_signal(hnd, false);
    return true;
}

void mobj_mgr_base::connect_hnd(std::shared_ptr<hnd_base> hnd) {
    // A handler can outlive its manager (payload building and operations hold
    // handlers too), so the manager keeps the connection and cuts it when it
    // goes; connections of handlers already gone are dropped here.
    connections.remove_if([](const boost::signals2::connection& c) { return !c.connected(); });
    connections.push_back(hnd->connect_data_changed(
        [this](managed_object_type type, const std::string& uuid, const attribute_bitset& changed,
               const attribute_bitset& removed) {
            data_changed_signal(type, uuid, changed, removed);
        }));
}

std::shared_ptr<hnd_base> mobj_mgr_base::get_hnd(const std::string& uuid) {
    std::lock_guard<std::recursive_mutex> lock(hnds_lock);
    auto it = hnds.find(uuid);
    return it == hnds.end() ? nullptr : it->second;
}

void mobj_mgr_base::get_object_ids(std::set<std::string>& out) {
    std::lock_guard<std::recursive_mutex> lock(hnds_lock);
    for (const auto& [uuid, hnd] : hnds) out.insert(uuid);
}

std::uint64_t mobj_mgr_base::get_sdk_handle(void** out, const std::string& uuid, qvo_error& err) {
    auto hnd = get_hnd(uuid);
    if (!hnd) return set_error(2, &err);
    *out = hnd->sdk_handle();
    if (!*out) return set_error(1, &err);
    return 0;
}

void mobj_mgr_base::destroy_sdk_handle(std::shared_ptr<api> product_api, void* handle) {
    if (!product_api) return;
    if (product_api->close_handle(&handle, nullptr) != 0) {
        const std::string text =
            "Failed to destroy handle (type: " + managed_object_type::to_string(get_type()) +
            ", sdk: " + sdk_product_type::mask_to_string(get_product_type()) + ")";
        LOG4CXX_ERROR(logger, text);
        report_to_event_log(logger, text, event_level_error, event_id_error);
    }
}

void mobj_mgr_base::set_type_cache_control(std::shared_ptr<mobj_type_cache_control> control) {
    type_cache_control = std::move(control);
}

void mobj_mgr_base::set_updates_enabled(bool enabled) {
    updates_enabled = enabled;
    LOG4CXX_INFO(logger, "Updates " << (enabled ? "enabled" : "disabled") << " for object type "
                                    << managed_object_type::to_string(get_type()) << ".");
}

void mobj_mgr_base::allow_thread_interruption() const {
    try {
        boost::this_thread::interruption_point();
    } catch (const boost::thread_interrupted&) {
        LOG4CXX_DEBUG(logger, "Thread interrupted.");
        throw;
    }
}

void mobj_mgr_base::allow_thread_interruption_during_sdk_handle_iterate(api* product_api,
                                                                        void** handle) const {
    try {
        boost::this_thread::interruption_point();
    } catch (const boost::thread_interrupted&) {
        LOG4CXX_DEBUG(logger, "Interrupted while iterating "
                                  << managed_object_type::to_string(get_type()) << " handles.");
        if (product_api) product_api->close_handle(handle, nullptr);
        throw;
    }
}

}  // namespace qvo

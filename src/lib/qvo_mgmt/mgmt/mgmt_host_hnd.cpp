#include "lib/qvo_mgmt/mgmt/mgmt_host_hnd.h"

#include <mutex>
#include <shared_mutex>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_logger/tracer.h"
#include "lib/qvo_mgmt/app/utc_clock.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"

namespace qvo {

namespace {

// The attributes a refresh takes from the staging record: the running
// command, the host data the herald manager and the server's settings hand
// over, and the device-side placeholders (in the merged host those come from
// the device product's own handler).
constexpr std::uint16_t staged_ids[] = {
    420,  1444, 422,                                 // current command, phase, progress
    1205, 278,  1207,                                // zms_data, zms_enabled, is_localhost
    1183, 1807, 1184, 27, 204, 427,  319,            // host data
    423,  34,   1027, 33, 32,  1088, 187, 188, 190,  // device-side placeholders
    186,  189,  31,
};

log4cxx::LoggerPtr handle_trace() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("trace.handles.host");
    return logger;
}

log4cxx::LoggerPtr group_trace() {
    static const log4cxx::LoggerPtr logger =
        log4cxx::Logger::getLogger("trace.handles.field_group.host");
    return logger;
}

constexpr char hostname_interval_key[] = "host:host_dynamic_data";
constexpr int default_hostname_interval = 300;

const_string_ptr text_or_null(const char* text) {
    return text ? std::make_shared<const std::string>(text) : nullptr;
}

}  // namespace

mgmt_host_hnd::mgmt_host_hnd(std::shared_ptr<mgmt_api> api, std::shared_ptr<const std::string> uuid,
                             mgmt_handle handle, std::shared_ptr<ini_parser> intervals,
                             std::shared_ptr<veltra_data_mgr_requests> requests)
    : hnd_base(std::move(uuid), mobj_type_host),
      api_(std::move(api)),
      handle_(handle),
      intervals_(std::move(intervals)),
      requests_(std::move(requests)),
      logger_(log4cxx::Logger::getLogger("host_hnd_gen")) {
    staged_.set_online_status(0);  // ONLINE
    staged_.set_server_authorized(true);
}

mgmt_host_hnd::~mgmt_host_hnd() {
    if (!handle_ || !api_) return;
    qvo_error err{};
    if (api_->mgmt_destroy(&handle_, &err) != 0)
        LOG4CXX_ERROR(logger_, "Failed to destroy handle (type: host, sdk: mgmt).");
}

void mgmt_host_hnd::log_error(const std::string& message) {
    log_and_report_error(logger_, message);
}

std::shared_ptr<host_priv> mgmt_host_hnd::get_host() {
    std::shared_lock<std::shared_mutex> lock(data_lock);
    return cached_;
}

void mgmt_host_hnd::set_enabled_commands(std::uint64_t mask) {
    enabled_commands_ = mask;
    enabled_commands_set_ = true;
}

void mgmt_host_hnd::stage(const std::function<void(host_priv&)>& set) {
    std::lock_guard<std::mutex> lock(stage_lock_);
    set(staged_);
}

void mgmt_host_hnd::unstage(std::uint16_t id) {
    std::lock_guard<std::mutex> lock(stage_lock_);
    staged_.clear_attribute(id);
}

void mgmt_host_hnd::update_data_cache(bool force) {
    tracer trace(handle_trace(), "update_data_cache");
    refresh_record(cached_, [&](host_priv& fresh, bool first) {
        if (first) populate_static_data(fresh);
        update_dynamic_data(fresh, force || first, !first);
    });
}

void mgmt_host_hnd::populate_static_data(host_priv& fresh) {
    tracer trace(handle_trace(), "populate_static_data");
    qvo_error err{};
    fresh.set_is_available(true);
    fresh.set_mobj_type(mobj_type_host);
    fresh.set_uuid(get_uuid());
    if (api_->mgmt_has_agent_version(handle_, &err))
        fresh.set_agent_version(text_or_null(api_->mgmt_agent_version(handle_, &err)));
    if (api_->mgmt_has_agent_version_long(handle_, &err))
        fresh.set_agent_version_long(text_or_null(api_->mgmt_agent_version_long(handle_, &err)));
    if (enabled_commands_set_) fresh.set_enabled_commands(enabled_commands_);
    if (api_->mgmt_has_enabled_features(handle_, &err))
        fresh.set_enabled_features(api_->mgmt_enabled_features(handle_, &err));
    fresh.set_enabled_products(enabled_products_);
    fresh.set_is_simulated(false);
    if (api_->mgmt_has_is_vm(handle_, &err)) fresh.set_is_vm(api_->mgmt_is_vm(handle_, &err));
    if (api_->mgmt_has_os_name(handle_, &err))
        fresh.set_os_name(text_or_null(api_->mgmt_os_name(handle_, &err)));
    if (api_->mgmt_has_supported_managed_obj_types(handle_, &err))
        fresh.set_supported_managed_obj_types(
            text_or_null(api_->mgmt_supported_managed_obj_types(handle_, &err)));
}

void mgmt_host_hnd::update_dynamic_data(host_priv& fresh, bool force, bool had_old) {
    tracer trace(handle_trace(), "update_dynamic_data");
    if (had_old) {
        qvo_error err{};
        if (api_->mgmt_clear_cache(handle_, &err) != 0)
            log_error("Failed to clear cache for handle uuid " + uuid() +
                      ".  Data will be inaccurate.");
    }
    {
        tracer group(group_trace(), "staged values");
        std::lock_guard<std::mutex> lock(stage_lock_);
        for (const std::uint16_t id : staged_ids) fresh.copy_attribute(staged_, id);
    }
    update_hostname(fresh, force);
}

void mgmt_host_hnd::update_hostname(host_priv& fresh, bool force) {
    tracer group(group_trace(), "update_host_dynamic_data");
    // Read once per process, like every handler's refresh intervals.
    static const std::int64_t interval =
        intervals_ ? intervals_->get_int(hostname_interval_key, default_hostname_interval)
                   : default_hostname_interval;
    const std::int64_t now = now_utc_seconds();
    if (!force && now < hostname_due_) return;
    hostname_due_ = now + interval;
    qvo_error err{};
    if (api_->mgmt_has_hostname(handle_, &err))
        fresh.set_hostname(text_or_null(api_->mgmt_hostname(handle_, &err)));
    else
        fresh.clear_hostname();
}

std::uint64_t mgmt_host_hnd::set_full_agent_refresh(bool, qvo_error& err) {
    if (!requests_) return set_error(11, &err);
    requests_->full_agent_refresh = true;
    clear_error(&err);
    return 0;
}

std::uint64_t mgmt_host_hnd::modify_object(std::shared_ptr<mobj_bucket> changes, qvo_error& err) {
    tracer trace(handle_trace(), "modify_object");
    auto writable = std::dynamic_pointer_cast<host_priv>(changes);
    if (!writable) {
        log_error("Unable to cast mobj_bucket to a host_priv");
        return set_error(11, &err);
    }
    clear_error(&err);
    if (writable->has_full_agent_refresh()) {
        const std::uint64_t code = set_full_agent_refresh(writable->get_full_agent_refresh(), err);
        if (code != 0) {
            log_error(std::string("Failed to set_full_agent_refresh. Result: ") + err.message +
                      " (" + std::to_string(code) + ")");
            return code;
        }
    }
    update_data_cache(true);
    return 0;
}

}  // namespace qvo

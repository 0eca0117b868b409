#include "lib/qvo_mgmt/rest/rest_strategy_cached.h"

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/conduit/http_client.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/rest/endpoint_mapper.h"
#include "lib/qvo_mgmt/utility/text_utils.h"

namespace qvo {

std::atomic<bool> g_fresh_data_wanted{false};

rest_strategy_cached::rest_strategy_cached(const std::string& base_path,
                                           std::shared_ptr<bulk_get_cache> cache)
    : logger_(log4cxx::Logger::getLogger(rest_strategy::name() + ".cached")),
      base_path_(base_path.empty() || base_path.back() != '/' ? base_path + "/" : base_path),
      cache_(std::move(cache)) {}

std::string rest_strategy_cached::cache_key(const std::string& path) const {
    if (path.compare(0, base_path_.size(), base_path_) != 0) return {};
    if (endpoint_mapper) return endpoint_mapper->endpoint_of_path(path.substr(base_path_.size()));
    std::vector<std::string> pieces;
    tokenize(path, pieces, "/");
    return pieces.size() < 2 ? std::string() : pieces[1];
}

log4cxx::LoggerPtr rest_strategy_cached::path_logger(const std::string& key) const {
    return log4cxx::Logger::getLogger(name() + "." + key);
}

bool rest_strategy_cached::wants_service(const rest_handle& handle) {
    return handle.cache_mode == 1 || (handle.cache_mode == 2 && g_fresh_data_wanted.load());
}

void rest_strategy_cached::update_starting() {
    LOG4CXX_TRACE(logger_, "update starting. marking all caches dirty");
    ++refresh_generation;
    set_cache_dirty("", true);
}

std::uint64_t rest_strategy_cached::http_post_json(const client_ptr& client,
                                                   const std::string& path, const json_ptr& body,
                                                   json_ptr& reply, qvo_error* err) {
    const std::string key = cache_key(path);
    LOG4CXX_TRACE(path_logger(key), "HTTP POST, setting cache dirty for path: " << path);
    set_cache_dirty(key, true);
    return rest_strategy::http_post_json(client, path, body, reply, err);
}

std::uint64_t rest_strategy_cached::http_delete(const client_ptr& client, const std::string& path,
                                                qvo_error* err) {
    const std::string key = cache_key(path);
    LOG4CXX_TRACE(path_logger(key), "HTTP DELETE, setting cache dirty for path: " << path);
    set_cache_dirty(key, true);
    return rest_strategy::http_delete(client, path, err);
}

std::uint64_t rest_strategy_cached::fetch_object(const client_ptr& client,
                                                 const std::shared_ptr<rest_handle>& handle,
                                                 qvo_error* err) {
    if (wants_service(*handle)) return rest_strategy::fetch_object(client, handle, err);
    const std::uint64_t result = refresh_cache_if_necessary(client, handle->path, err);
    if (result != 0) return result;
    handle->cached_object = cache_->get_object(cache_key(handle->path), handle->id);
    return 0;
}

bool rest_strategy_cached::iterate_first(const client_ptr& client,
                                         std::shared_ptr<rest_handle>& handle, const std::string&,
                                         const std::string& collection_path, qvo_error* err) {
    clear_error(err);
    refresh_cache_if_necessary(client, collection_path, err);
    const std::string key = cache_key(collection_path);
    if (key.empty()) return false;
    std::set<std::string> ids;
    cache_->object_ids(key, ids);
    if (ids.empty()) return false;
    const std::string first = *ids.begin();
    ids.erase(ids.begin());
    make_handle(client, handle, first, collection_path, true);
    if (!ids.empty())
        handle->remaining_ids = std::make_shared<std::list<std::string>>(ids.begin(), ids.end());
    if (!wants_service(*handle)) handle->cached_object = cache_->get_object(key, first);
    return true;
}

bool rest_strategy_cached::iterate_next(const client_ptr& client,
                                        std::shared_ptr<rest_handle>& handle,
                                        const std::string& collection_path, bool close_current,
                                        qvo_error* err) {
    const bool made =
        rest_strategy::iterate_next(client, handle, collection_path, close_current, err);
    if (made && !wants_service(*handle))
        handle->cached_object = cache_->get_object(cache_key(handle->path), handle->id);
    return made;
}

std::uint64_t rest_strategy_cached::http_put_pending_changes(
    const client_ptr& client, const std::shared_ptr<rest_handle>& handle, qvo_error* err) {
    const std::string path = handle->path;
    const std::string key = cache_key(path);
    const auto log = path_logger(key);
    LOG4CXX_TRACE(log, "HTTP PUT, putting changes for obj: " << path << " uuid: " << handle->id);
    const std::uint64_t result = rest_strategy::http_put_pending_changes(client, handle, err);
    if (!handle->exists) return result;
    if (handle->id.empty() || !reload_after_put(key)) {
        set_cache_dirty(key, true);
        return result;
    }
    // The object's path by its id, escaped as every id in a path is.
    const std::size_t slash = path.rfind('/');
    const std::string object_path =
        (slash == std::string::npos ? std::string() : path.substr(0, slash)) + "/" +
        client->escape(handle->id);
    json_ptr reply = std::make_shared<Json::Value>();
    qvo_error get_err{};
    if (http_request_json(client, object_path, nullptr, reply, "GET", &get_err) != 0) {
        const std::string message =
            "HTTP PUT, get '" + object_path + "' did not return success. err: " + get_err.message;
        LOG4CXX_WARN(log, message);
        report_to_event_log(log, message, event_level_warning, event_id_warning);
        set_cache_dirty(key, true);
    } else {
        LOG4CXX_TRACE(log,
                      "HTTP PUT, refreshing cache with retrieved info for obj : " << object_path);
        cache_->store_object(key, handle->id, *reply);
    }
    return result;
}

std::uint64_t rest_strategy_cached::conditional_get(const client_ptr& client,
                                                    const std::string& path,
                                                    std::string& last_modified, std::string& etag,
                                                    json_ptr& reply, bool& filled, qvo_error* err) {
    const bool validated = !last_modified.empty() || !etag.empty();
    if (!last_modified.empty()) client->set_header("If-Modified-Since", last_modified);
    if (!etag.empty()) client->set_header("If-None-Match", etag);
    const std::uint64_t result = http_request_json(client, path, nullptr, reply, "GET", err);
    // The validators belong to this request only.
    if (validated) client->clear_headers();
    filled = false;
    if (result != 0) return result;
    if (client->get_status() != 304) {
        last_modified = client->get_reply_header("Last-Modified");
        etag = client->get_reply_header("ETag");
        filled = true;
    }
    return 0;
}

rest_strategy_bulk_get::rest_strategy_bulk_get(const std::string& base_path)
    : rest_strategy_cached(base_path, std::make_shared<bulk_get_cache>()),
      bulk_path_(this->base_path() + "bulk") {
    logger_ = log4cxx::Logger::getLogger(name());
}

std::uint64_t rest_strategy_bulk_get::refresh_cache_if_necessary(const client_ptr& client,
                                                                 const std::string& path,
                                                                 qvo_error* err) {
    const auto log = path_logger(cache_key(path));
    if (!cache_dirty_) {
        LOG4CXX_TRACE(log, "Reading " << path << " from cache");
        return 0;
    }
    LOG4CXX_TRACE(log, "Updating cache to retrieve: " << path);
    json_ptr reply;
    bool filled = false;
    std::string last_modified = last_modified_, etag = etag_;
    const std::uint64_t result =
        conditional_get(client, bulk_path_, last_modified, etag, reply, filled, err);
    if (result != 0) return result;
    if (filled) {
        if (!reply || !cache()->load_bulk(*reply)) {
            LOG4CXX_WARN(
                log, "Bulk reply of " << bulk_path_ << " is not an object; the cache stays dirty.");
            return set_error(11, err);
        }
        last_modified_ = last_modified;
        etag_ = etag;
    }
    set_cache_dirty(cache_key(path), false);
    return 0;
}

rest_strategy_bulk_perobjtype::rest_strategy_bulk_perobjtype(const std::string& base_path)
    : rest_strategy_cached(base_path, std::make_shared<bulk_get_cache>()) {
    logger_ = log4cxx::Logger::getLogger(name());
}

void rest_strategy_bulk_perobjtype::mark_type_stale(std::int32_t type) {
    if (endpoint_mapper) set_cache_dirty(endpoint_mapper->endpoint_of_type(type), true);
}

bool rest_strategy_bulk_perobjtype::is_cache_dirty(const std::string& key) const {
    return key.empty() || clean_keys_.count(key) == 0;
}

void rest_strategy_bulk_perobjtype::set_cache_dirty(const std::string& key, bool dirty) {
    if (key.empty()) {
        LOG4CXX_TRACE(logger_, "Clearing all caches");
        clean_keys_.clear();
        return;
    }
    LOG4CXX_TRACE(path_logger(key),
                  "Setting cache for type '" << key << "' to dirty=" << (dirty ? "true" : "false"));
    if (dirty)
        clean_keys_.erase(key);
    else
        clean_keys_.insert(key);
}

std::uint64_t rest_strategy_bulk_perobjtype::refresh_cache_if_necessary(const client_ptr& client,
                                                                        const std::string& path,
                                                                        qvo_error* err) {
    const std::string key = cache_key(path);
    if (key.empty()) return set_error(12, err);
    const auto log = path_logger(key);
    if (!is_cache_dirty(key)) {
        LOG4CXX_TRACE(log, "Reading " << path << " from cache");
        return 0;
    }
    LOG4CXX_TRACE(log, "Refreshing cache for path: " << path);
    validators& held = validators_[key];
    std::string last_modified = held.last_modified, etag = held.etag;
    json_ptr reply;
    bool filled = false;
    const std::uint64_t result = conditional_get(client, base_path() + key + "?" + query_,
                                                 last_modified, etag, reply, filled, err);
    if (result != 0) return result;
    if (filled) {
        if (!reply || !cache()->load_key(key, *reply)) {
            LOG4CXX_WARN(log, "Reply for " << key << " is not an array; the cache stays dirty.");
            return set_error(11, err);
        }
        held = {last_modified, etag};
    }
    set_cache_dirty(key, false);
    return 0;
}

void rest_strategy_trelm::set_cache_dirty(const std::string& key, bool dirty) {
    rest_strategy_bulk_perobjtype::set_cache_dirty(key, dirty);
    if (dirty && (key == "pool_profile" || key == "pool_profile/pool")) {
        for (const char* dependent : {"pool", "raid"}) {
            LOG4CXX_TRACE(path_logger(key),
                          "Setting cache for type '" << dependent << "' to dirty=true");
            clean_keys_.erase(dependent);
        }
    }
}

bool rest_strategy_trelm::reload_after_put(const std::string& key) const {
    return key != "pool_profile" && key != "pool_profile/pool";
}

}  // namespace qvo

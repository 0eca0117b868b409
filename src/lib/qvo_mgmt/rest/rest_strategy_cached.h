// The caching REST strategies: fetches and iterations answered from a shared
// cache of the service's objects, filled in bulk when dirty.
//
//  - rest_strategy_cached: maps paths to cache keys (the collection name
//    after the base path), dirties keys on update start, POST, DELETE and
//    un-reloaded PUTs, reads a changed object again after a PUT;
//  - rest_strategy_bulk_get: one dirty flag; a fill is one GET of
//    "<base>bulk";
//  - rest_strategy_bulk_perobjtype: a dirty flag per key; a fill is a GET
//    of "<base><key>?detail=true";
//  - rest_strategy_trelm: per key, and a dirty pool profile dirties the
//    pools and RAID sets.
//
// Fills are conditional (If-Modified-Since, If-None-Match from the last
// reply with content; a per-type key is sent only its own validators); a 304
// keeps the cache. A reply of the wrong shape changes nothing and leaves the
// key dirty, so the next use asks again.
//
// No lock: see rest_strategy.h.
#pragma once

#include <log4cxx/logger.h>

#include <atomic>
#include <map>
#include <set>

#include "lib/qvo_mgmt/rest/bulk_get_cache.h"
#include "lib/qvo_mgmt/rest/rest_strategy.h"

namespace qvo {

// Set by the server connections while a server wants fresh data: handles in
// cache mode 2 then read the service directly.
extern std::atomic<bool> g_fresh_data_wanted;

class rest_strategy_cached : public rest_strategy {
public:
    rest_strategy_cached(const std::string& base_path, std::shared_ptr<bulk_get_cache> cache);

    std::uint64_t http_post_json(const client_ptr& client, const std::string& path,
                                 const json_ptr& body, json_ptr& reply, qvo_error* err) override;
    std::uint64_t http_delete(const client_ptr& client, const std::string& path,
                              qvo_error* err) override;
    bool iterate_first(const client_ptr& client, std::shared_ptr<rest_handle>& handle,
                       const std::string& listing_path, const std::string& collection_path,
                       qvo_error* err) override;
    bool iterate_next(const client_ptr& client, std::shared_ptr<rest_handle>& handle,
                      const std::string& collection_path, bool close_current,
                      qvo_error* err) override;
    void update_starting() override;
    std::uint64_t http_put_pending_changes(const client_ptr& client,
                                           const std::shared_ptr<rest_handle>& handle,
                                           qvo_error* err) override;
    std::string name() const override { return rest_strategy::name() + ".cached"; }
    std::uint64_t fetch_object(const client_ptr& client, const std::shared_ptr<rest_handle>& handle,
                               qvo_error* err) override;

    const std::string& base_path() const { return base_path_; }
    std::string cache_key(const std::string& path) const;
    std::shared_ptr<bulk_get_cache> cache() const { return cache_; }
    virtual bool is_cache_dirty(const std::string& key) const = 0;
    virtual void set_cache_dirty(const std::string& key, bool dirty) = 0;
    virtual bool reload_after_put(const std::string& key) const = 0;
    virtual std::uint64_t refresh_cache_if_necessary(const client_ptr& client,
                                                     const std::string& path, qvo_error* err) = 0;

protected:
    // A GET of `path` with the validators given, which are updated from a
    // reply with content. Answers the request's code; `filled` says whether
    // the reply had content (not 304).
    std::uint64_t conditional_get(const client_ptr& client, const std::string& path,
                                  std::string& last_modified, std::string& etag, json_ptr& reply,
                                  bool& filled, qvo_error* err);
    log4cxx::LoggerPtr path_logger(const std::string& key) const;
    static bool wants_service(const rest_handle& handle);

    log4cxx::LoggerPtr logger_;

private:
    std::string base_path_;
    std::shared_ptr<bulk_get_cache> cache_;
};

class rest_strategy_bulk_get : public rest_strategy_cached {
public:
    explicit rest_strategy_bulk_get(const std::string& base_path);
    std::string name() const override { return rest_strategy_cached::name() + ".bulk_get"; }
    bool is_cache_dirty(const std::string&) const override { return cache_dirty_; }
    void set_cache_dirty(const std::string&, bool dirty) override { cache_dirty_ = dirty; }
    bool reload_after_put(const std::string&) const override { return true; }
    std::uint64_t refresh_cache_if_necessary(const client_ptr& client, const std::string& path,
                                             qvo_error* err) override;

private:
    bool cache_dirty_ = true;
    std::string bulk_path_;
    std::string last_modified_;
    std::string etag_;
};

class rest_strategy_bulk_perobjtype : public rest_strategy_cached {
public:
    explicit rest_strategy_bulk_perobjtype(const std::string& base_path);
    void mark_type_stale(std::int32_t type) override;
    std::string name() const override { return rest_strategy_cached::name() + ".bulk_perobjtype"; }
    bool is_cache_dirty(const std::string& key) const override;
    void set_cache_dirty(const std::string& key, bool dirty) override;
    bool reload_after_put(const std::string&) const override { return true; }
    std::uint64_t refresh_cache_if_necessary(const client_ptr& client, const std::string& path,
                                             qvo_error* err) override;

protected:
    std::set<std::string> clean_keys_;

private:
    struct validators {
        std::string last_modified;
        std::string etag;
    };
    std::string query_ = "detail=true";
    std::map<std::string, validators> validators_;
};

class rest_strategy_trelm : public rest_strategy_bulk_perobjtype {
public:
    using rest_strategy_bulk_perobjtype::rest_strategy_bulk_perobjtype;
    std::string name() const override { return rest_strategy_bulk_perobjtype::name() + ".trelm"; }
    void set_cache_dirty(const std::string& key, bool dirty) override;
    bool reload_after_put(const std::string& key) const override;
};

}  // namespace qvo

// The cache of a caching REST strategy: for each cache key the service's
// JSON objects by id. Each object lives in one shared JSON value that
// handles hold too; a changed object is assigned in place, so they see it.
//
// No lock: used by one strategy, whose requests the HTTP client serialises.
#pragma once

#include <json/value.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace qvo {

class bulk_get_cache {
public:
    bulk_get_cache() = default;
    virtual ~bulk_get_cache() = default;
    bulk_get_cache(const bulk_get_cache&) = delete;
    bulk_get_cache& operator=(const bulk_get_cache&) = delete;

    // Each member of an object reply fills the key of its name. False when
    // the reply is not an object (nothing changes).
    virtual bool load_bulk(const Json::Value& reply);
    // Fills one key from an array of objects carrying a text "uuid"; objects
    // the array no longer lists are dropped. False when it is no array.
    virtual bool load_key(const std::string& key, const Json::Value& objects);
    virtual void store_object(const std::string& key, const std::string& id,
                              const Json::Value& object);
    virtual void object_ids(const std::string& key, std::set<std::string>& ids);
    // The shared object, or a new null value (nothing stored).
    virtual std::shared_ptr<Json::Value> get_object(const std::string& key, const std::string& id);

private:
    using objects = std::map<std::string, std::shared_ptr<Json::Value>>;
    objects& key_objects(const std::string& key);
    std::map<std::string, std::shared_ptr<objects>> keys_;
};

}  // namespace qvo

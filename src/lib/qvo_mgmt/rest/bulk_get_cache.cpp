#include "lib/qvo_mgmt/rest/bulk_get_cache.h"

namespace qvo {

bulk_get_cache::objects& bulk_get_cache::key_objects(const std::string& key) {
    auto& slot = keys_[key];
    if (!slot) slot = std::make_shared<objects>();
    return *slot;
}

bool bulk_get_cache::load_bulk(const Json::Value& reply) {
    if (!reply.isObject()) return false;
    for (const auto& name : reply.getMemberNames()) load_key(name, reply[name]);
    return true;
}

bool bulk_get_cache::load_key(const std::string& key, const Json::Value& array) {
    if (!array.isArray()) return false;
    objects& held = key_objects(key);
    std::set<std::string> seen;
    for (const auto& element : array) {
        if (!element.isObject() || !element.isMember("uuid") || !element["uuid"].isString())
            continue;
        const std::string id = element["uuid"].asString();
        store_object(key, id, element);
        seen.insert(id);
    }
    for (auto it = held.begin(); it != held.end();) {
        if (seen.count(it->first))
            ++it;
        else
            it = held.erase(it);
    }
    return true;
}

void bulk_get_cache::store_object(const std::string& key, const std::string& id,
                                  const Json::Value& object) {
    auto& slot = key_objects(key)[id];
    if (!slot)
        slot = std::make_shared<Json::Value>(object);
    else if (*slot != object)
        *slot = object;
}

void bulk_get_cache::object_ids(const std::string& key, std::set<std::string>& ids) {
    for (const auto& [id, object] : key_objects(key)) ids.insert(id);
}

std::shared_ptr<Json::Value> bulk_get_cache::get_object(const std::string& key,
                                                        const std::string& id) {
    objects& held = key_objects(key);
    const auto it = held.find(id);
    return it == held.end() ? std::make_shared<Json::Value>() : it->second;
}

}  // namespace qvo

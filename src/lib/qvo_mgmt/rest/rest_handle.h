// One object of a REST service where a library would hand out a handle: its
// id and path, the object as last fetched, changes staged for the next write
// and the ids an iteration has still to visit. Used by one caller at a time.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace qvo {

class http_client;

class rest_handle {
public:
    rest_handle(std::string id, bool delete_on_close, bool exists);
    virtual ~rest_handle();
    rest_handle(const rest_handle&) = delete;
    rest_handle& operator=(const rest_handle&) = delete;

    // path = collection_prefix + escaped id.
    void bind_paths(http_client& client, const std::string& collection_prefix,
                    const std::string& id_);
    // Splits `text` at "," (empty pieces dropped) into an array of owned,
    // zero-terminated texts ended by null, kept under `name`.
    void store_string_list(const std::string& name, const std::string& text, char*** array,
                           std::uint16_t* count);

    std::string id;
    std::string escaped_id;
    std::shared_ptr<Json::Value> cached_object;
    std::shared_ptr<Json::Value> pending_changes;
    std::shared_ptr<Json::Value> last_reply;
    std::shared_ptr<std::list<std::string>> remaining_ids;
    std::uint32_t hold_count = 0;
    bool delete_on_close;
    bool exists;
    std::shared_ptr<std::map<std::string, std::string>> shared_values;
    bool is_copy = false;
    std::int32_t cache_mode = 0;
    std::uint64_t fetch_generation = 0;
    std::string path;
    std::map<std::string, char**> string_lists;

private:
    static void free_list(char** list);
};

}  // namespace qvo

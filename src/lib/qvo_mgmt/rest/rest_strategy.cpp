#include "lib/qvo_mgmt/rest/rest_strategy.h"

#include <json/reader.h>
#include <json/writer.h>

#include "lib/qvo_mgmt/conduit/http_client.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"

namespace qvo {

rest_strategy::rest_strategy() : error_mapping(std::make_shared<error_mapping_strategy_noop>()) {}

std::uint64_t rest_strategy::http_request_json(const client_ptr& client, const std::string& path,
                                               const json_ptr& body, json_ptr& reply,
                                               const std::string& method, qvo_error* err) {
    std::string text;
    if (body) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        text = Json::writeString(builder, *body) + "\n";
    }
    if (before_request) before_request(client);
    reply_bytes bytes;
    std::size_t length = 0;
    int status = 0;
    const int result = client->request(path, body ? text.data() : nullptr, body ? text.size() : 0,
                                       bytes, length, method, false, status);
    if (after_request) after_request(client);

    if (result != 0) return set_error(90013, err);
    if (status == 401 || status == 403) return set_error(3, err);
    if (status == 404) return set_error(85, err);
    if (status == 304) return set_error(0, err);
    if ((status == 200 || status == 201) && length > 0) {
        reply = std::make_shared<Json::Value>();
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const char* begin = reinterpret_cast<const char*>(bytes.get());
        std::string errors;
        if (reader->parse(begin, begin + length, reply.get(), &errors))
            return error_mapping->map_error(reply, err);
    }
    return set_error(11, err);
}

std::uint64_t rest_strategy::http_get(const client_ptr& client, const std::string& path,
                                      json_ptr& reply, qvo_error* err) {
    return http_request_json(client, path, nullptr, reply, "GET", err);
}

std::uint64_t rest_strategy::http_post_json(const client_ptr& client, const std::string& path,
                                            const json_ptr& body, json_ptr& reply, qvo_error* err) {
    return http_request_json(client, path, body, reply, "POST", err);
}

std::uint64_t rest_strategy::http_put_json(const client_ptr& client, const std::string& path,
                                           const json_ptr& body, json_ptr& reply, qvo_error* err) {
    return http_request_json(client, path, body, reply, "PUT", err);
}

std::uint64_t rest_strategy::http_delete(const client_ptr& client, const std::string& path,
                                         qvo_error* err) {
    json_ptr dropped;
    return http_request_json(client, path, nullptr, dropped, "DELETE", err);
}

std::uint64_t rest_strategy::refresh(const client_ptr& client,
                                     const std::shared_ptr<rest_handle>& handle, qvo_error* err) {
    clear_error(err);
    if (!handle) return set_error(1, err);
    if (handle->cached_object && handle->fetch_generation >= refresh_generation) return 0;
    handle->fetch_generation = refresh_generation;
    return fetch_object(client, handle, err);
}

std::uint64_t rest_strategy::fetch_object(const client_ptr& client,
                                          const std::shared_ptr<rest_handle>& handle,
                                          qvo_error* err) {
    return http_get(client, handle->path, handle->cached_object, err);
}

void rest_strategy::update_starting() {
    ++refresh_generation;
}

void rest_strategy::mark_type_stale(std::int32_t) {}

bool rest_strategy::ensure_pending_changes(const std::shared_ptr<rest_handle>& handle,
                                           qvo_error* err) {
    clear_error(err);
    if (!handle) {
        set_error(1, err);
        return false;
    }
    if (!handle->pending_changes) handle->pending_changes = std::make_shared<Json::Value>();
    return true;
}

std::uint64_t rest_strategy::http_put_pending_changes(const client_ptr& client,
                                                      const std::shared_ptr<rest_handle>& handle,
                                                      qvo_error* err) {
    if (!handle->exists) return 0;
    const std::uint64_t result =
        http_put_json(client, handle->path, handle->pending_changes, handle->last_reply, err);
    // The object is fetched again on its next access; changes the service
    // did not take stay staged for the next write.
    handle->cached_object.reset();
    if (result == 0) handle->pending_changes.reset();
    return result;
}

void rest_strategy::make_handle(const client_ptr& client, std::shared_ptr<rest_handle>& handle,
                                const std::string& id, const std::string& collection_path,
                                bool exists) {
    auto made = std::make_shared<rest_handle>(id, false, exists);
    made->bind_paths(*client, collection_path + "/", id);
    handle = std::move(made);
}

std::uint64_t rest_strategy::close_handle(const client_ptr& client,
                                          std::shared_ptr<rest_handle>& handle, qvo_error* err) {
    clear_error(err);
    if (!handle) return 0;
    if (handle->delete_on_close) http_delete(client, handle->path, nullptr);
    handle.reset();
    return 0;
}

std::uint64_t rest_strategy::invalidate_handle(const std::shared_ptr<rest_handle>& handle,
                                               qvo_error* err) {
    clear_error(err);
    if (!handle) return set_error(1, err);
    handle->cached_object.reset();
    return 0;
}

bool rest_strategy::iterate_first(const client_ptr& client, std::shared_ptr<rest_handle>& handle,
                                  const std::string& listing_path,
                                  const std::string& collection_path, qvo_error* err) {
    clear_error(err);
    json_ptr listing;
    if (http_get(client, listing_path, listing, err) != 0) return false;
    if (!listing || !listing->isArray() || listing->empty()) return false;
    make_handle(client, handle, (*listing)[0].asString(), collection_path, true);
    if (listing->size() > 1) {
        auto rest = std::make_shared<std::list<std::string>>();
        for (Json::ArrayIndex i = 1; i < listing->size(); ++i)
            rest->push_back((*listing)[i].asString());
        handle->remaining_ids = rest;
    }
    return true;
}

bool rest_strategy::iterate_next(const client_ptr& client, std::shared_ptr<rest_handle>& handle,
                                 const std::string& collection_path, bool close_current,
                                 qvo_error* err) {
    clear_error(err);
    if (!handle) return false;
    auto ids = std::move(handle->remaining_ids);
    handle->remaining_ids.reset();
    auto values = handle->shared_values;
    const std::int32_t mode = handle->cache_mode;
    if (close_current) close_handle(client, handle, nullptr);
    if (!ids || ids->empty()) return false;
    const std::string next = ids->front();
    ids->pop_front();
    make_handle(client, handle, next, collection_path, true);
    handle->remaining_ids = ids;
    handle->shared_values = values;
    handle->cache_mode = mode;
    return true;
}

}  // namespace qvo

// How a product's REST form reaches its service: one request with its HTTP
// status and reply mapped to an error code, a handle's object fetched at most
// once per update pass, staged changes written with PUT, collections
// iterated from one listing, and handles made and closed.
//
// Status mapping: a transport failure 90013, 401/403 3, 404 85, 304 0 (reply
// untouched), 200/201 with a JSON body the "retval" mapping (an unparsable
// body 11), anything else 11.
//
// No lock: the HTTP client serialises requests; a handle has one user at a
// time; refresh_generation is a plain counter written by the update pass.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/qvo_mgmt/mobj/qvo_error.h"
#include "lib/qvo_mgmt/rest/error_mapping.h"
#include "lib/qvo_mgmt/rest/rest_handle.h"

namespace qvo {

class http_client;
class mobj_rest_endpoint_mapper;

using client_ptr = std::shared_ptr<http_client>;
using json_ptr = std::shared_ptr<Json::Value>;

class rest_strategy {
public:
    rest_strategy();
    virtual ~rest_strategy() = default;
    rest_strategy(const rest_strategy&) = delete;
    rest_strategy& operator=(const rest_strategy&) = delete;

    virtual std::uint64_t http_post_json(const client_ptr& client, const std::string& path,
                                         const json_ptr& body, json_ptr& reply, qvo_error* err);
    virtual std::uint64_t http_delete(const client_ptr& client, const std::string& path,
                                      qvo_error* err);
    virtual bool iterate_first(const client_ptr& client, std::shared_ptr<rest_handle>& handle,
                               const std::string& listing_path, const std::string& collection_path,
                               qvo_error* err);
    virtual bool iterate_next(const client_ptr& client, std::shared_ptr<rest_handle>& handle,
                              const std::string& collection_path, bool close_current,
                              qvo_error* err);
    virtual std::uint64_t refresh(const client_ptr& client,
                                  const std::shared_ptr<rest_handle>& handle, qvo_error* err);
    virtual void update_starting();
    virtual void mark_type_stale(std::int32_t type);
    // Writes the staged changes of an existing object; a failed write keeps
    // them staged for the next one.
    virtual std::uint64_t http_put_pending_changes(const client_ptr& client,
                                                   const std::shared_ptr<rest_handle>& handle,
                                                   qvo_error* err);
    virtual std::string name() const { return "rest_strategy"; }
    virtual std::uint64_t fetch_object(const client_ptr& client,
                                       const std::shared_ptr<rest_handle>& handle, qvo_error* err);
    virtual std::uint64_t http_put_json(const client_ptr& client, const std::string& path,
                                        const json_ptr& body, json_ptr& reply, qvo_error* err);
    virtual bool ensure_pending_changes(const std::shared_ptr<rest_handle>& handle, qvo_error* err);

    std::uint64_t http_request_json(const client_ptr& client, const std::string& path,
                                    const json_ptr& body, json_ptr& reply,
                                    const std::string& method, qvo_error* err);
    std::uint64_t http_get(const client_ptr& client, const std::string& path, json_ptr& reply,
                           qvo_error* err);
    void make_handle(const client_ptr& client, std::shared_ptr<rest_handle>& handle,
                     const std::string& id, const std::string& collection_path, bool exists);
    std::uint64_t close_handle(const client_ptr& client, std::shared_ptr<rest_handle>& handle,
                               qvo_error* err);
    std::uint64_t invalidate_handle(const std::shared_ptr<rest_handle>& handle, qvo_error* err);

    std::uint64_t refresh_generation = 0;
    std::shared_ptr<mobj_rest_endpoint_mapper> endpoint_mapper;
    std::shared_ptr<error_mapping_strategy> error_mapping;
    std::function<void(const client_ptr&)> after_request;
    std::function<void(const client_ptr&)> before_request;
};

}  // namespace qvo

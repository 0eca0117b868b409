// What every REST form of a product API shares: its HTTP client and strategy,
// and the operations its generated slots are made of - read, test, set or
// clear one member of an object, open a handle by a listing, iterate a
// collection, make and follow an operation object.
//
// Member kinds: text, unsigned (32 or 64 bits, booleans), signed 64-bit,
// real. A missing or null member, or one of the wrong kind, gives 11 with
// the member name and the object's JSON in the message.
//
// No lock; see rest_strategy.h.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/qvo_mgmt/app/conn_endpoint.h"
#include "lib/qvo_mgmt/rest/rest_strategy.h"

namespace qvo {

enum class member_kind { text, unsigned_int, signed_int, real };

// The "uuid" text of an object, empty when absent or null.
std::string uuid_member(const std::shared_ptr<Json::Value>& object);

// A JSON client for an endpoint: HTTPS unless its scheme is "http".
std::shared_ptr<http_client> make_json_client(const std::shared_ptr<conn_endpoint>& endpoint);

class rest_gen_api {
public:
    rest_gen_api(std::shared_ptr<http_client> client, std::shared_ptr<rest_strategy> strategy);
    virtual ~rest_gen_api() = default;

    // The member, or null (with the code in `err`).
    Json::Value get_member(const std::shared_ptr<rest_handle>& handle, const std::string& name,
                           member_kind kind, qvo_error* err);
    // The member's text inside the handle's object, or null.
    const char* get_text(const std::shared_ptr<rest_handle>& handle, const std::string& name,
                         qvo_error* err);
    bool has_attribute(const std::shared_ptr<rest_handle>& handle, const std::string& name,
                       qvo_error* err);
    std::uint64_t set_uint64_attribute(const std::shared_ptr<rest_handle>& handle,
                                       const std::string& name, std::uint64_t value,
                                       qvo_error* err);
    std::uint64_t set_uint32_attribute(const std::shared_ptr<rest_handle>& handle,
                                       const std::string& name, std::uint32_t value,
                                       qvo_error* err);
    std::uint64_t clear_attribute(const std::shared_ptr<rest_handle>& handle,
                                  const std::string& name, qvo_error* err);

    std::uint64_t open_handle(std::shared_ptr<rest_handle>& handle, const std::string& listing_path,
                              const std::string& collection_path, qvo_error* err);
    std::uint64_t open_handle_at(const std::shared_ptr<rest_handle>& parent,
                                 std::shared_ptr<rest_handle>& handle, const std::string& base_path,
                                 const std::string& suffix, qvo_error* err);
    bool iterate(std::shared_ptr<rest_handle>& handle, const std::string& collection_path,
                 bool close_current, qvo_error* err);
    bool iterate_children(const std::shared_ptr<rest_handle>& parent,
                          std::shared_ptr<rest_handle>& handle, const std::string& base_path,
                          const std::string& suffix, const std::string& listing_suffix,
                          bool close_current, qvo_error* err);
    std::uint64_t post_pending_changes(const std::shared_ptr<rest_handle>& handle, qvo_error* err);
    std::uint64_t object_path_from_id(const std::shared_ptr<rest_handle>& handle, std::string& path,
                                      qvo_error* err);

    std::uint64_t create_operation_object(std::shared_ptr<rest_handle>& handle,
                                          const std::string& parent_id,
                                          const std::string& collection_path, qvo_error* err);
    std::uint64_t mark_operation_started(const std::shared_ptr<rest_handle>& handle,
                                         qvo_error* err);
    bool operation_in_progress(const std::shared_ptr<rest_handle>& handle, qvo_error* err);
    std::uint8_t operation_progress(const std::shared_ptr<rest_handle>& handle, qvo_error* err);
    // Polls the object, fetched anew from the service each time, once a
    // second until it ends or `limit` passes (11 then). An interrupt of the
    // thread ends the wait by its exception.
    std::uint64_t wait_for_operation(const std::shared_ptr<rest_handle>& handle, qvo_error* err,
                                     std::chrono::seconds limit = std::chrono::hours(1));

    std::shared_ptr<http_client> client() const { return client_; }
    std::shared_ptr<rest_strategy> strategy() const { return strategy_; }

protected:
    std::shared_ptr<http_client> client_;
    std::shared_ptr<rest_strategy> strategy_;
};

}  // namespace qvo

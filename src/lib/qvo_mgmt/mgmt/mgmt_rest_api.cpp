#include "lib/qvo_mgmt/mgmt/mgmt_rest_api.h"

#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/rest/rest_strategy_cached.h"

namespace qvo {

namespace {

constexpr char base_path[] = "/mgmt";
constexpr char host_path[] = "/mgmt/host";

}  // namespace

mgmt_rest_api::mgmt_rest_api(const std::shared_ptr<conn_endpoint>& endpoint)
    : mgmt_rest_api(make_json_client(endpoint),
                    std::make_shared<rest_strategy_bulk_get>(base_path)) {}

mgmt_rest_api::mgmt_rest_api(std::shared_ptr<http_client> client,
                             std::shared_ptr<rest_strategy> strategy)
    : mgmt_rest_gen_api(std::move(client), std::move(strategy)) {}

std::uint64_t mgmt_rest_api::mgmt_init(std::uint32_t, qvo_error* err) {
    json_ptr reply;
    const std::uint64_t result = strategy_->http_get(client_, base_path, reply, err);
    return result == 85 ? set_error(90014, err) : result;
}

std::uint64_t mgmt_rest_api::mgmt_destroy(mgmt_handle* handle, qvo_error* err) {
    if (!handle) return set_error(1, err);
    auto kept = handles.release(*handle);
    *handle = nullptr;
    return strategy_->close_handle(client_, kept, err);
}

std::uint64_t mgmt_rest_api::mgmt_clear_cache(mgmt_handle handle, qvo_error* err) {
    return strategy_->invalidate_handle(handles.find(handle), err);
}

std::uint64_t mgmt_rest_api::mgmt_host_create(mgmt_handle* handle, qvo_error* err) {
    std::shared_ptr<rest_handle> host;
    const std::uint64_t result = open_handle(host, host_path, host_path, err);
    if (handle) *handle = result == 0 ? handles.keep(host) : nullptr;
    return result;
}

}  // namespace qvo

#include "lib/qvo_mgmt/rest/kbl_rest_host.h"

#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/rest/rest_gen_api.h"

namespace qvo {

namespace {
constexpr char host_collection[] = "/kbl/host";
}  // namespace

std::string kbl_rest_host_uuid(const std::shared_ptr<conn_endpoint>& endpoint) {
    rest_gen_api kbl(make_json_client(endpoint), std::make_shared<rest_strategy>());
    qvo_error err{};
    std::shared_ptr<rest_handle> host;
    if (kbl.open_handle(host, host_collection, host_collection, &err) != 0) return {};
    const Json::Value uuid = kbl.get_member(host, "uuid", member_kind::text, &err);
    kbl.strategy()->close_handle(kbl.client(), host, &err);
    return uuid.isString() ? uuid.asString() : std::string();
}

}  // namespace qvo

// The management API over a service's "/mgmt" resources (simulator mode):
// the generated member slots over the host object of "/mgmt/host", read
// through the bulk-get strategy (one GET of "/mgmt/bulk" per update pass).
#pragma once

#include <memory>

#include "lib/qvo_mgmt/app/conn_endpoint.h"
#include "mgmt_rest_gen_api_gen.h"

namespace qvo {

class mgmt_rest_api : public mgmt_rest_gen_api {
public:
    explicit mgmt_rest_api(const std::shared_ptr<conn_endpoint>& endpoint);
    // Over a given client and strategy (tests).
    mgmt_rest_api(std::shared_ptr<http_client> client, std::shared_ptr<rest_strategy> strategy);

    void update_starting() override { strategy_->update_starting(); }
    int is_rest() const override { return 1; }
    // GET of "/mgmt"; a service without the product (85) answers 90014.
    std::uint64_t mgmt_init(std::uint32_t access_code, qvo_error* err) override;
    void mgmt_fini() override {}
    std::uint64_t mgmt_destroy(mgmt_handle* handle, qvo_error* err) override;
    std::uint64_t mgmt_clear_cache(mgmt_handle handle, qvo_error* err) override;
    std::uint64_t mgmt_host_create(mgmt_handle* handle, qvo_error* err) override;
};

}  // namespace qvo

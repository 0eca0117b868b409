// The management product's own manager of the host: it holds exactly one
// handler, mgmt_host_hnd, made on its first discovery for the process-wide
// host uuid (made and stored there when none is set yet). The compound host
// manager (host_mgr.h) merges its record with the other products'.
#pragma once

#include <memory>

#include "lib/qvo_mgmt/mgmt/mgmt_api.h"
#include "lib/qvo_mgmt/mgmt/mgmt_host_hnd.h"
#include "lib/qvo_mgmt/mobj/mobj_mgr_base.h"

namespace qvo {

class mgmt_host_mgr : public mobj_mgr_base {
public:
    mgmt_host_mgr(std::shared_ptr<mgmt_api> api, const veltra_data_mgr& data_mgr);

    managed_object_type get_type() const override { return mobj_type_host; }
    sdk_product_type get_product_type() const override { return product_mgmt; }
    sdk_handle_disposer discover_current_sdk_handles(
        std::shared_ptr<sdk_handle_map> found) override;
    std::shared_ptr<hnd_base> create_hnd_from_sdk_handle(
        const std::pair<const std::string, void*>& entry) override;

    // The one host handler; empty before the first discovery.
    std::shared_ptr<mgmt_host_hnd> get_host_handle();

private:
    std::shared_ptr<mgmt_api> api_;
    std::uint64_t product_mask_;
    std::shared_ptr<veltra_data_mgr_requests> requests_;
};

}  // namespace qvo

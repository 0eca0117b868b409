#include "lib/qvo_mgmt/mgmt/mgmt_host_mgr.h"

#include "lib/qvo_mgmt/app/app_settings.h"
#include "lib/qvo_mgmt/mgmt/host_identity.h"
#include "lib/qvo_mgmt/utility/text_utils.h"

namespace qvo {

mgmt_host_mgr::mgmt_host_mgr(std::shared_ptr<mgmt_api> api, const veltra_data_mgr& data_mgr)
    : mobj_mgr_base(data_mgr.get_update_intervals()),
      api_(std::move(api)),
      product_mask_(data_mgr.get_product_mask()),
      requests_(data_mgr.get_requests()) {}

sdk_handle_disposer mgmt_host_mgr::discover_current_sdk_handles(
    std::shared_ptr<sdk_handle_map> found) {
    {
        std::lock_guard<std::recursive_mutex> lock(hnds_lock);
        // One host handler for the life of the manager: nothing to re-list.
        if (!hnds.empty()) return sdk_handle_disposer(&no_op_disposer);
    }
    std::string uuid = host_uuid();
    if (uuid.empty()) {
        uuid = make_uuid_string();
        set_host_uuid(std::make_shared<const std::string>(uuid));
    }
    mgmt_handle handle = nullptr;
    api_->mgmt_host_create(&handle, nullptr);
    (*found)[uuid] = handle;
    auto api = api_;
    return [api](void* unused) {
        if (unused) api->mgmt_destroy(&unused, nullptr);
    };
}

std::shared_ptr<hnd_base> mgmt_host_mgr::create_hnd_from_sdk_handle(
    const std::pair<const std::string, void*>& entry) {
    auto hnd = std::make_shared<mgmt_host_hnd>(
        api_, std::make_shared<const std::string>(entry.first), entry.second, settings, requests_);
    hnd->set_enabled_products(product_mask_);
    hnd->set_enabled_commands(app_settings::instance()->command_mask);
    return hnd;
}

std::shared_ptr<mgmt_host_hnd> mgmt_host_mgr::get_host_handle() {
    std::lock_guard<std::recursive_mutex> lock(hnds_lock);
    if (hnds.empty()) return nullptr;
    return std::dynamic_pointer_cast<mgmt_host_hnd>(hnds.begin()->second);
}

}  // namespace qvo

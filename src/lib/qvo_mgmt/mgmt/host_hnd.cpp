#include "lib/qvo_mgmt/mgmt/host_hnd.h"

#include <mutex>
#include <shared_mutex>

namespace qvo {

host_hnd::host_hnd(std::shared_ptr<const std::string> uuid)
    : compound_hnd(std::move(uuid), mobj_type_host) {}

void host_hnd::rebuild_merged_data() {
    auto merged = std::make_shared<host_priv>();
    for (const auto& [key, sub] : sub_hnds) {  // ascending product type
        if (auto product_host = std::dynamic_pointer_cast<host_priv>(sub->get_bucket()))
            merged->merge_missing(*product_host);
    }
    std::unique_lock<std::shared_mutex> lock(data_lock);
    merged_ = std::move(merged);
}

std::shared_ptr<host_priv> host_hnd::get_merged_host() {
    std::shared_lock<std::shared_mutex> lock(data_lock);
    return merged_;
}

}  // namespace qvo

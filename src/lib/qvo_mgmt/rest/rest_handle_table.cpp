#include "lib/qvo_mgmt/rest/rest_handle_table.h"

namespace qvo {

void* rest_handle_table::keep(std::shared_ptr<rest_handle> handle) {
    if (!handle) return nullptr;
    void* opaque = handle.get();
    std::lock_guard<std::mutex> guard(lock_);
    handles_[opaque] = std::move(handle);
    return opaque;
}

std::shared_ptr<rest_handle> rest_handle_table::find(void* opaque) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = handles_.find(opaque);
    return it == handles_.end() ? nullptr : it->second;
}

std::shared_ptr<rest_handle> rest_handle_table::release(void* opaque) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = handles_.find(opaque);
    if (it == handles_.end()) return nullptr;
    auto handle = it->second;
    handles_.erase(it);
    return handle;
}

}  // namespace qvo

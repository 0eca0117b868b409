#include "lib/qvo_mgmt/mgmt/replicated_handle_helper.h"

#include "lib/qvo_mgmt/mgmt/host_identity.h"

namespace qvo {

namespace {

const const_string_ptr& empty_text() {
    static const const_string_ptr empty = std::make_shared<const std::string>();
    return empty;
}

}  // namespace

replicated_handle_helper::replicated_handle_helper(std::shared_ptr<object_manager> host_mgr)
    : host_mgr_(std::move(host_mgr)) {}

std::shared_ptr<host_hnd> replicated_handle_helper::get_host_hnd() {
    if (host_ || !host_mgr_) return host_;
    host_ = std::dynamic_pointer_cast<host_hnd>(host_mgr_->get_hnd(host_uuid()));
    if (host_) host_mgr_.reset();
    return host_;
}

bool replicated_handle_helper::is_cluster_master() {
    auto hnd = get_host_hnd();
    if (!hnd) return false;
    auto host = hnd->get_merged_host();
    if (!host || !host->has_parent_cluster() || !host->get_parent_cluster() ||
        host->get_parent_cluster()->empty())
        return true;
    return host->has_is_cluster_master() && host->get_is_cluster_master();
}

const_string_ptr replicated_handle_helper::parent_cluster() {
    auto hnd = get_host_hnd();
    auto host = hnd ? hnd->get_merged_host() : nullptr;
    if (host && host->has_parent_cluster() && host->get_parent_cluster())
        return host->get_parent_cluster();
    return empty_text();
}

}  // namespace qvo

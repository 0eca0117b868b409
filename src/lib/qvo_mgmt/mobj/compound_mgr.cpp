#include "lib/qvo_mgmt/mobj/compound_mgr.h"

#include <map>
#include <vector>

namespace qvo {

compound_mgr::compound_mgr(std::shared_ptr<ini_parser> intervals)
    : mobj_mgr_base(std::move(intervals)) {}

void compound_mgr::add_product_manager(std::shared_ptr<object_manager> manager) {
    if (!manager) return;
    product_mask_ |= manager->get_product_type().value;
    managers_.insert(std::move(manager));
}

std::shared_ptr<object_manager> compound_mgr::find_product_manager(sdk_product_type type) const {
    for (const auto& manager : managers_)
        if (manager->get_product_type().value == type.value) return manager;
    return nullptr;
}

void compound_mgr::connect_signals() {
    for (const auto& manager : managers_) manager->connect_signals();
}

void compound_mgr::update_cache(bool refresh_handle_data) {
    std::lock_guard<std::recursive_mutex> lock(hnds_lock);
    for (const auto& manager : managers_) {
        manager->update_cache(refresh_handle_data);
        allow_thread_interruption();
    }
    merge();
}

bool compound_mgr::remove_hnd(const std::string& uuid) {
    bool all = true;
    for (const auto& manager : managers_) all = manager->remove_hnd(uuid) && all;
    merge();
    return all;
}

std::shared_ptr<mobj_bucket> compound_mgr::get_object_bucket(const std::string& uuid) {
    auto hnd = get_hnd(uuid);
    return hnd ? hnd->get_bucket() : nullptr;
}

void compound_mgr::merge() {
    std::map<std::string, std::shared_ptr<compound_hnd>> grouped;
    for (const auto& manager : managers_) {
        for (const auto& [uuid, hnd] : manager->get_hnds()) {
            auto& compound = grouped[uuid];
            if (!compound)
                compound = create_compound_hnd(std::make_shared<const std::string>(uuid));
            compound->add_sub_hnd(manager->get_product_type(), hnd);
        }
    }
    std::lock_guard<std::recursive_mutex> lock(hnds_lock);
    std::vector<std::string> gone;
    for (const auto& [uuid, hnd] : hnds)
        if (!grouped.count(uuid)) gone.push_back(uuid);
    for (const auto& uuid : gone) mobj_mgr_base::remove_hnd(uuid);

    std::vector<std::shared_ptr<compound_hnd>> added;
    for (auto& [uuid, compound] : grouped) {
        if (hnds.count(uuid)) continue;  // the existing handle keeps its product handlers
        hnds[uuid] = compound;
        added.push_back(compound);
    }
    for (const auto& [uuid, hnd] : hnds) {
        if (auto compound = std::dynamic_pointer_cast<compound_hnd>(hnd)) {
            compound->rebuild_merged_data();
            compound->announce_pending_removals();
        }
    }
    for (const auto& compound : added) {
        availability_signal(compound, true);
        connect_hnd(compound);
    }
}

}  // namespace qvo

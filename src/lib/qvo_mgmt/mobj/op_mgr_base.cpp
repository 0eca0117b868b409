#include "lib/qvo_mgmt/mobj/op_mgr_base.h"

#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"

namespace qvo {

op_mgr_base::op_mgr_base(const veltra_data_mgr& data_mgr_)
    : mobj_mgr_base(data_mgr_.get_update_intervals()),
      data_mgr(data_mgr_),
      op_logger(log4cxx::Logger::getLogger("op_mgr_base")) {}

void op_mgr_base::add_operation_handler(std::shared_ptr<op_hnd_base> hnd,
                                        std::shared_ptr<const std::string> parent_uuid) {
    if (!hnd) return;
    hnd->set_op_parent_obj(std::move(parent_uuid));
    std::lock_guard<std::recursive_mutex> lock(hnds_lock);
    if (!hnd->is_sub_operation()) {
        hnds[hnd->uuid()] = hnd;
        availability_signal(hnd, true);
    }
    hnd->update_data_cache();
    if (!hnd->is_sub_operation()) connect_hnd(hnd);
}

void op_mgr_base::remove_operation_handler(std::shared_ptr<op_hnd_base>& hnd) {
    if (!hnd) return;
    std::lock_guard<std::recursive_mutex> lock(hnds_lock);
    const std::string uuid = hnd->uuid();
    if (hnds.count(uuid)) {
        removed_operations[uuid] = hnd->get_bucket();
        hnds.erase(uuid);
    }
    hnd.reset();
}

std::shared_ptr<mobj_bucket> op_mgr_base::get_removed_operation_data(const std::string& uuid) {
    std::lock_guard<std::recursive_mutex> lock(hnds_lock);
    auto it = removed_operations.find(uuid);
    return it == removed_operations.end() ? nullptr : it->second;
}

std::shared_ptr<mobj_bucket> op_mgr_base::get_object_typed_bucket(const std::string& uuid) {
    if (auto hnd = get_hnd(uuid)) return hnd->get_bucket();
    return get_removed_operation_data(uuid);
}

std::shared_ptr<mobj_bucket> op_mgr_base::get_object_bucket(const std::string& uuid) {
    return get_object_typed_bucket(uuid);
}

}  // namespace qvo

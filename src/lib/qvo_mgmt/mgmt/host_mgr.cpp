#include "lib/qvo_mgmt/mgmt/host_mgr.h"

#include <set>

namespace qvo {

host_mgr::host_mgr(std::shared_ptr<ini_parser> intervals) : compound_mgr(std::move(intervals)) {}

std::shared_ptr<host> host_mgr::get_host() {
    std::set<std::string> ids;
    get_object_ids(ids);
    if (ids.empty()) return nullptr;
    return std::dynamic_pointer_cast<host>(get_object_bucket(*ids.begin()));
}

std::shared_ptr<compound_hnd> host_mgr::create_compound_hnd(
    std::shared_ptr<const std::string> uuid) {
    return std::make_shared<host_hnd>(std::move(uuid));
}

}  // namespace qvo

// What the handlers of pools and pool volumes ask about the host the agent
// runs on: whether it is the master of its cluster, and the uuid of that
// cluster. The host's compound handle is found through the host manager on
// first use and kept; until it exists every call asks the manager again.
//
// Thread safety: none; each pool or pool-volume manager owns one and calls
// it from its update pass.
#pragma once

#include <memory>

#include "lib/qvo_mgmt/mgmt/host_hnd.h"
#include "lib/qvo_mgmt/mobj/object_manager.h"

namespace qvo {

class replicated_handle_helper {
public:
    explicit replicated_handle_helper(std::shared_ptr<object_manager> host_mgr);
    virtual ~replicated_handle_helper() = default;

    // The host's compound handle of the process-wide host uuid, or empty.
    std::shared_ptr<host_hnd> get_host_hnd();
    // A host outside any cluster is its own master; one inside a cluster is
    // master when it says so. False while the host is not known.
    bool is_cluster_master();
    // The uuid of the host's cluster; never null, empty when there is none.
    const_string_ptr parent_cluster();

private:
    std::shared_ptr<object_manager> host_mgr_;  // released once the host is found
    std::shared_ptr<host_hnd> host_;
};

}  // namespace qvo

// The hook the data manager's update pass calls after each object manager:
// the agent runs its heralds that are due there and answers the object types
// they want updated first in the rest of the pass. Called on the update-pass
// thread.
#pragma once

#include <set>

#include "lib/qvo_mgmt/mobj/object_types.h"

namespace qvo {

class update_cache_callback {
public:
    virtual const std::set<managed_object_type>& run_heralds_if_ready(
        managed_object_type updated) = 0;
    virtual ~update_cache_callback() = default;
};

}  // namespace qvo

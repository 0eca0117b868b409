// The compound handle of the host: one per host uuid, holding the host
// handlers of the products that report the host (device 1, management 16) and
// the merged host record, in which an attribute takes the value of the
// product with the lowest product type that has it.
//
// Thread safety: the merged record is replaced, never changed, under
// data_lock; readers copy the pointer.
#pragma once

#include <memory>

#include "lib/qvo_mgmt/mgmt_attr/mgmt_records.h"
#include "lib/qvo_mgmt/mobj/compound_hnd.h"

namespace qvo {

class host_hnd : public compound_hnd {
public:
    explicit host_hnd(std::shared_ptr<const std::string> uuid);

    void rebuild_merged_data() override;
    std::shared_ptr<mobj_bucket> get_bucket() override { return get_merged_host(); }
    // The merged host; empty before the first rebuild.
    std::shared_ptr<host_priv> get_merged_host();

private:
    std::shared_ptr<host_priv> merged_;  // guarded by data_lock
};

}  // namespace qvo

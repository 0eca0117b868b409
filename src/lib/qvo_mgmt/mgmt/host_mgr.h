// The data manager's manager of the host (type 1): a compound manager over
// the products' host managers (the management product's, and the device
// product's when it is present), showing one merged host object per uuid.
#pragma once

#include <memory>

#include "lib/qvo_mgmt/mgmt/host_hnd.h"
#include "lib/qvo_mgmt/mobj/compound_mgr.h"

namespace qvo {

// How other parts reach the host object.
class host_manager : public virtual object_manager {
public:
    // The merged host of the first uuid in text order; empty when none.
    virtual std::shared_ptr<host> get_host() = 0;
};

class host_mgr : public compound_mgr, public host_manager {
public:
    explicit host_mgr(std::shared_ptr<ini_parser> intervals);

    managed_object_type get_type() const override { return mobj_type_host; }
    std::shared_ptr<host> get_host() override;

protected:
    std::shared_ptr<compound_hnd> create_compound_hnd(
        std::shared_ptr<const std::string> uuid) override;
};

}  // namespace qvo

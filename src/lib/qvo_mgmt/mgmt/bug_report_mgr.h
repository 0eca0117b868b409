// The manager of bug-report operations (type 16): it makes one operation per
// CREATE_SYSTEM_LOG command on a host, from the command's request record.
#pragma once

#include <memory>

#include "lib/qvo_mgmt/mgmt/bug_report_hnd.h"
#include "lib/qvo_mgmt/mgmt/mgmt_api.h"
#include "lib/qvo_mgmt/mobj/op_mgr_base.h"

namespace qvo {

class bug_report_mgr : public op_mgr_base {
public:
    bug_report_mgr(std::shared_ptr<mgmt_api> api, const veltra_data_mgr& data_mgr);

    managed_object_type get_type() const override { return mobj_type_bug_report; }
    sdk_product_type get_product_type() const override { return product_mgmt; }

    // Needs a bug-report record naming a known host (op_parent_obj); applies
    // its inputs; error 11 with the reason logged otherwise.
    std::shared_ptr<op_hnd_base> create_operation_from_bucket(
        std::shared_ptr<mobj_bucket> request, std::shared_ptr<const std::string> uuid,
        qvo_error& err) override;
    std::shared_ptr<bug_report_hnd> create_operation(std::shared_ptr<host_hnd> host,
                                                     std::shared_ptr<const std::string> uuid);

private:
    void log_error(const std::string& message);

    std::shared_ptr<mgmt_api> api_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo

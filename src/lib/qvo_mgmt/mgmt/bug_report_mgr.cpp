#include "lib/qvo_mgmt/mgmt/bug_report_mgr.h"

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/app/service_base.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"

namespace qvo {

bug_report_mgr::bug_report_mgr(std::shared_ptr<mgmt_api> api, const veltra_data_mgr& dm)
    : op_mgr_base(dm),
      api_(std::move(api)),
      logger_(log4cxx::Logger::getLogger("bug_report_mgr")) {}

void bug_report_mgr::log_error(const std::string& message) {
    log_and_report_error(logger_, message);
}

std::shared_ptr<bug_report_hnd> bug_report_mgr::create_operation(
    std::shared_ptr<host_hnd> host, std::shared_ptr<const std::string> uuid) {
    auto parent = host->get_uuid();
    auto hnd = std::make_shared<bug_report_hnd>(std::move(uuid), std::move(host),
                                                service_base::runtime_data_dir);
    add_operation_handler(hnd, parent);
    return hnd;
}

std::shared_ptr<op_hnd_base> bug_report_mgr::create_operation_from_bucket(
    std::shared_ptr<mobj_bucket> request_bucket, std::shared_ptr<const std::string> uuid,
    qvo_error& err) {
    auto request = std::dynamic_pointer_cast<bug_report_priv>(request_bucket);
    if (!request) {
        log_error("Failed to cast mobj_bucket to bug_report_priv. Unable to create system log.");
        set_error(11, &err);
        return nullptr;
    }
    if (!request->has_op_parent_obj() || !request->get_op_parent_obj()) {
        log_error("bug_report_priv has no op_parent_obj field. Unable to create system log.");
        set_error(11, &err);
        return nullptr;
    }
    const std::string host_uuid = *request->get_op_parent_obj();
    auto hosts = data_mgr.get_manager(mobj_type_host);
    auto host = hosts ? std::dynamic_pointer_cast<host_hnd>(hosts->get_hnd(host_uuid)) : nullptr;
    if (!host) {
        log_error("Cannot resolve a host_hnd from the host uuid: " + host_uuid +
                  ". Unable to create system log.");
        set_error(11, &err);
        return nullptr;
    }
    std::shared_ptr<op_hnd_base> hnd = create_operation(host, std::move(uuid));
    if (!hnd) {
        log_error("create_operation failed. Unable to create system log.");
        set_error(11, &err);
        return nullptr;
    }
    auto report = std::static_pointer_cast<bug_report_hnd>(hnd);
    if (report->apply_all_settable_fields(*request, err) != 0) {
        log_error("apply_all_settable_fields failed. Unable to generate service log.");
        remove_operation_handler(hnd);
        return nullptr;
    }
    return hnd;
}

}  // namespace qvo

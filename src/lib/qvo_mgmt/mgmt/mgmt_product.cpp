#include "lib/qvo_mgmt/mgmt/mgmt_product.h"

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/bug_report/mgmt_bug_report_gatherer.h"
#include "lib/qvo_mgmt/mgmt/bug_report_mgr.h"
#include "lib/qvo_mgmt/mgmt/host_mgr.h"
#include "lib/qvo_mgmt/mgmt/mgmt_host_mgr.h"
#include "lib/qvo_mgmt/mgmt_attr/mgmt_attribute_table_provider.h"
#include "lib/qvo_mgmt/mgmt_attr/mgmt_records.h"
#include "lib/qvo_mgmt/mobj/command_registrar.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/mgmt_type_callbacks.h"
#include "lib/qvo_mgmt/mobj/object_type_services.h"
#include "lib/qvo_mgmt/mobj/status_messages.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"

namespace qvo {

mgmt_product::mgmt_product(std::shared_ptr<mgmt_api> api)
    : sdk_product(api),
      mgmt_(std::move(api)),
      logger_(log4cxx::Logger::getLogger("mgmt_product")) {}

std::shared_ptr<std::vector<sdk_product_type>> mgmt_product::get_dependencies() const {
    return std::make_shared<std::vector<sdk_product_type>>();
}

bool mgmt_product::initialize(veltra_data_mgr&) {
    mgmt_status_messages_init();
    qvo_error err{};
    set_error(0, &err);
    const std::uint64_t result = mgmt_->mgmt_init(client_access_code, &err);
    if (result != 0 && result != 27) {
        const std::string message = std::string("Failed to initialize SDK: ") + err.message;
        LOG4CXX_ERROR(logger_, message);
        report_to_event_log(logger_, message, event_level_error, event_id_error);
        return false;
    }
    register_bug_report_gatherer(std::make_shared<mgmt_bug_report_gatherer>());
    register_message_lookup(90000, mgmt_status_message);
    register_bucket_factory(product_mgmt, mgmt_bucket_factory);
    register_operation_types(product_mgmt, mgmt_operation_types);
    register_recache_interval(product_mgmt, mgmt_recache_interval);
    register_attribute_table_provider(std::make_shared<mgmt_attribute_table_provider>());
    LOG4CXX_INFO(logger_, "SDK: management library initialized.");
    return true;
}

void mgmt_product::register_types(veltra_data_mgr& data_mgr) {
    auto api = mgmt_;
    data_mgr.register_manager_factory(mobj_type_host, [](const veltra_data_mgr& dm) {
        return std::make_shared<host_mgr>(dm.get_update_intervals());
    });
    // Once every manager exists, the product's own host manager joins the
    // compound host manager (when HOST has one of that class).
    data_mgr.add_post_create_callback([api](const veltra_data_mgr& dm) {
        if (auto hosts = std::dynamic_pointer_cast<host_mgr>(dm.get_manager(mobj_type_host)))
            hosts->add_product_manager(std::make_shared<mgmt_host_mgr>(api, dm));
    });
    // The host is updated after the bug reports, whose phase it shows.
    data_mgr.add_update_prerequisite(mobj_type_host, mobj_type_bug_report);
    data_mgr.register_manager_factory(mobj_type_bug_report, [api](const veltra_data_mgr& dm) {
        return std::make_shared<bug_report_mgr>(api, dm);
    });
}

void mgmt_product::register_commands(veltra_data_mgr& data_mgr,
                                     std::shared_ptr<command_mgr> commands) {
    command_registrar(data_mgr, std::move(commands))
        .add_operation_command(command_type_create_system_log, mobj_type_host, mobj_type_bug_report)
        .add_settable_command(mobj_type_host);
}

void mgmt_product::finalize() {
    mgmt_->mgmt_fini();
}

void mgmt_product::add_blacklisted_ip_addresses(std::set<std::string>& addresses) const {
    addresses.insert({"127.0.0.1", "127.0.1.1", "::1"});
}

}  // namespace qvo

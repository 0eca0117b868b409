#include "lib/qvo_mgmt/mgmt/mgmt_product.h"

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/mgmt_attr/mgmt_attribute_table_provider.h"
#include "lib/qvo_mgmt/mgmt_attr/mgmt_records.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/mgmt_type_callbacks.h"
#include "lib/qvo_mgmt/mobj/object_type_services.h"
#include "lib/qvo_mgmt/mobj/status_messages.h"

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
    LOG4CXX_INFO(logger_,
                 "Bug-report gatherer not present in this build; management bug reports "
                 "are not collected.");
    register_message_lookup(90000, mgmt_status_message);
    register_bucket_factory(product_mgmt, mgmt_bucket_factory);
    register_operation_types(product_mgmt, mgmt_operation_types);
    register_recache_interval(product_mgmt, mgmt_recache_interval);
    register_attribute_table_provider(std::make_shared<mgmt_attribute_table_provider>());
    LOG4CXX_INFO(logger_, "SDK: management library initialized.");
    return true;
}

void mgmt_product::register_types(veltra_data_mgr&) {
    LOG4CXX_INFO(logger_,
                 "Host and bug-report managers not present in this build; HOST and "
                 "BUG_REPORT objects are not kept.");
}

void mgmt_product::register_commands(veltra_data_mgr&, std::shared_ptr<command_mgr>) {
    LOG4CXX_INFO(logger_,
                 "Command registrar not present in this build; CREATE_SYSTEM_LOG and "
                 "UPDATE_OBJ commands on the host are not registered.");
}

void mgmt_product::finalize() {
    mgmt_->mgmt_fini();
}

void mgmt_product::add_blacklisted_ip_addresses(std::set<std::string>& addresses) const {
    addresses.insert({"127.0.0.1", "127.0.1.1", "::1"});
}

}  // namespace qvo

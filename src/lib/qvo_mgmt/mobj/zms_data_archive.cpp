#include "lib/qvo_mgmt/mobj/zms_data_archive.h"

#include "lib/qvo_logger/event_log_report.h"

namespace qvo {

zms_data_archive::zms_data_archive() : logger_(log4cxx::Logger::getLogger("zms_data_archive")) {}

bool zms_data_archive::set_data_location(const std::filesystem::path& location) {
    if (!std::filesystem::exists(location)) {  // throws on errors other than absence
        std::error_code ec;
        std::filesystem::create_directories(location, ec);
        if (ec) {
            LOG4CXX_ERROR(logger_, ec.message());
            report_to_event_log(logger_, ec.message(), event_level_error, event_id_error);
            return false;
        }
    }
    data_location_ = location;
    return true;
}

}  // namespace qvo

#include "lib/qvo_mgmt_server/common/msrv_log.h"

#include "lib/qvo_logger/event_log_report.h"

namespace qvo {

std::atomic<bool> suppress_logging{false};

void report_error(const log4cxx::LoggerPtr& logger, const std::string& message) {
    if (suppress_logging) return;
    LOG4CXX_ERROR(logger, message);
    report_to_event_log(logger, message, event_level_error, event_id_error);
}

void report_warning(const log4cxx::LoggerPtr& logger, const std::string& message) {
    if (suppress_logging) return;
    LOG4CXX_WARN(logger, message);
    report_to_event_log(logger, message, event_level_warning, event_id_warning);
}

void report_fatal(const log4cxx::LoggerPtr& logger, const std::string& message) {
    if (suppress_logging) return;
    LOG4CXX_FATAL(logger, message);
    report_to_event_log(logger, message, event_level_error, event_id_error);
}

std::string quoted_path(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '&') out += '&';
        out += c;
    }
    return out + "\"";
}

}  // namespace qvo

#include "lib/qvo_logger/event_log_report.h"

#include "lib/qvo_logger/audit_initiator.h"
#include "platform/win32/event_log.h"
#include "platform/win32/wide_text.h"

namespace qvo {

namespace {
constexpr std::size_t text_limit = 1023;
}

void report_to_event_log(const log4cxx::LoggerPtr& logger, const std::string& message, int level,
                         std::uint32_t event_id) noexcept {
    try {
        const auto source = qvo::win32::to_wide(default_audit_initiator.substr(0, text_limit));
        HANDLE handle = RegisterEventSourceW(nullptr, source.c_str());
        if (!handle) return;
        std::string name;
        if (logger) name = logger->getName();
        const auto wide_name = qvo::win32::to_wide(name.substr(0, text_limit));
        const auto wide_message = qvo::win32::to_wide(message.substr(0, text_limit));
        LPCWSTR strings[] = {wide_name.c_str(), wide_message.c_str()};
        const WORD type =
            level == event_level_warning ? EVENTLOG_WARNING_TYPE : EVENTLOG_ERROR_TYPE;
        ReportEventW(handle, type, 0, event_id, nullptr, 2, 0, strings, nullptr);
        DeregisterEventSource(handle);
    } catch (...) {
        // The event log is a last resort; a failure to reach it is not reported further.
    }
}

void log_and_report_error(const log4cxx::LoggerPtr& logger, const std::string& message) {
    LOG4CXX_ERROR(logger, message);
    report_to_event_log(logger, message, event_level_error, event_id_error);
}

}  // namespace qvo

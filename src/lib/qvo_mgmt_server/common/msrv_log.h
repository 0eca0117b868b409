// Logging rules shared by the server's components. A failure an operator
// must see goes to the component's logger at error level and to the event log
// as an error (0xC0000001); a warning likewise (0x80000001). While the
// process runs a console-only job, `suppress_logging` is set and nothing of
// the server is logged or reported at all.
//
// Thread safety: the flag is atomic; it is set once on the main thread
// before any other thread exists and never cleared.
#pragma once

#include <log4cxx/logger.h>

#include <atomic>
#include <string>

namespace qvo {

extern std::atomic<bool> suppress_logging;

// Error level on `logger` and an error event, unless suppressed.
void report_error(const log4cxx::LoggerPtr& logger, const std::string& message);
// Warn level on `logger` and a warning event, unless suppressed.
void report_warning(const log4cxx::LoggerPtr& logger, const std::string& message);
// Fatal level on `logger` and an error event, unless suppressed.
void report_fatal(const log4cxx::LoggerPtr& logger, const std::string& message);

// A path between double quotes, with '"' and '&' escaped by a leading '&'.
std::string quoted_path(const std::string& path);

}  // namespace qvo

// Log statements that vanish while a console job runs.
#define MSRV_LOG_DEBUG(logger, expr)                               \
    do {                                                           \
        if (!::qvo::suppress_logging) LOG4CXX_DEBUG(logger, expr); \
    } while (0)
#define MSRV_LOG_INFO(logger, expr)                               \
    do {                                                          \
        if (!::qvo::suppress_logging) LOG4CXX_INFO(logger, expr); \
    } while (0)
#define MSRV_LOG_WARN(logger, expr)                               \
    do {                                                          \
        if (!::qvo::suppress_logging) LOG4CXX_WARN(logger, expr); \
    } while (0)

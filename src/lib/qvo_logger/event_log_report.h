// Reporting a line to the Windows event log under the program's name (the
// default audit initiator) as event source. Used for failures an operator
// must see even when nobody reads the log files.
#pragma once

#include <log4cxx/logger.h>

#include <cstdint>
#include <string>

namespace qvo {

inline constexpr int event_level_warning = 3;
inline constexpr int event_level_error = 4;
inline constexpr std::uint32_t event_id_warning = 0x80000001;
inline constexpr std::uint32_t event_id_error = 0xC0000001;

// Reports one event: a warning for level code 3, an error otherwise; category
// 0; two strings, the logger's name and the message (each at most 1023
// characters). Nothing is reported when the source cannot be registered.
// Never throws.
void report_to_event_log(const log4cxx::LoggerPtr& logger, const std::string& message, int level,
                         std::uint32_t event_id) noexcept;

// Logs `message` at error level and reports it as an error event: what the
// management programs do with every error.
void log_and_report_error(const log4cxx::LoggerPtr& logger, const std::string& message);

}  // namespace qvo

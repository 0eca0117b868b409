// Configuring log4cxx once at start-up: the log property file installed with
// the program, with a fixed set of keys put on top of it in code - the root
// logger's level and appender, the main log file, and the audit logger with
// its plain and JSON files. Logs lie in "qvo-logs" beside the runtime data
// directory: <program>.log, <program>.audit.log, <program>.audit.log.json.
//
// Runs once per process before worker threads start.
#pragma once

#include <filesystem>
#include <string>

namespace qvo {

// The level of the root logger: 0 the file's "log4j.defaultLogLevel", 1
// "error", 2 "debug", anything else none.
enum log_level_mode : int { log_level_from_file = 0, log_level_error = 1, log_level_debug = 2 };

// False, with "Missing required file: <path>" on standard error, when the
// property file is missing; false when it cannot be read. Sets the default
// audit initiator to the program name.
bool setup_logging(const std::filesystem::path& property_file,
                   const std::filesystem::path& runtime_data_dir, const std::string& program_name,
                   bool console, int level_mode);

// The parent of the runtime data directory joined with "qvo-logs".
std::filesystem::path default_log_dir(const std::filesystem::path& runtime_data_dir);
// default_log_dir(runtime_data_dir) / (program_name + suffix).
std::filesystem::path log_file_path(const std::filesystem::path& runtime_data_dir,
                                    const std::string& program_name, const std::string& suffix);
// The directory of the first file appender of the root logger, else
// default_log_dir(runtime_data_dir).
std::filesystem::path current_log_dir(const std::filesystem::path& runtime_data_dir);

}  // namespace qvo

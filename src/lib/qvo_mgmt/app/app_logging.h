// The logging set-up as the programs call it: with their settings directories
// object (only its runtime data directory is used) and, for the directory of
// the log in use, the process-wide runtime data path of the service base.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "lib/qvo_logger/logging_setup.h"
#include "lib/qvo_mgmt/app/settings_dirs.h"

namespace qvo {

// False for a null settings object, otherwise as qvo_logger's setup_logging.
bool setup_logging(const std::filesystem::path& property_file,
                   const std::shared_ptr<settings_dir_helpers>& settings_dirs,
                   const std::string& program_name, bool console, int level_mode);
std::filesystem::path log_file_path(const std::shared_ptr<settings_dir_helpers>& settings_dirs,
                                    const std::string& program_name, const std::string& suffix);
// The directory of the root logger's first file appender, else the default
// log directory of service_base::runtime_data_dir. The bug-report collection
// gathers the logs from here.
std::filesystem::path current_log_dir();

}  // namespace qvo

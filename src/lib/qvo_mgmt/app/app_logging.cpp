#include "lib/qvo_mgmt/app/app_logging.h"

#include "lib/qvo_mgmt/app/service_base.h"

namespace qvo {

bool setup_logging(const std::filesystem::path& property_file,
                   const std::shared_ptr<settings_dir_helpers>& settings_dirs,
                   const std::string& program_name, bool console, int level_mode) {
    if (!settings_dirs) return false;
    return setup_logging(property_file, settings_dirs->runtime_data_dir(), program_name, console,
                         level_mode);
}

std::filesystem::path log_file_path(const std::shared_ptr<settings_dir_helpers>& settings_dirs,
                                    const std::string& program_name, const std::string& suffix) {
    return log_file_path(
        settings_dirs ? settings_dirs->runtime_data_dir() : std::filesystem::path(), program_name,
        suffix);
}

std::filesystem::path current_log_dir() {
    return current_log_dir(service_base::runtime_data_dir);
}

}  // namespace qvo

// Where the server keeps its zms data archive: one folder, set when the zms
// data manager starts and made when it is missing.
#pragma once

#include <log4cxx/logger.h>

#include <filesystem>

namespace qvo {

class zms_data_archive {
public:
    zms_data_archive();
    virtual ~zms_data_archive() = default;
    // Takes `location` over, making it with its missing parents first; false
    // (logged and reported) when it cannot be made, keeping the previous one.
    // An existing path is taken as it is. Errors reading its status other
    // than its absence are thrown (std::filesystem::filesystem_error).
    bool set_data_location(const std::filesystem::path& location);
    const std::filesystem::path& data_location() const { return data_location_; }

private:
    std::filesystem::path data_location_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo

#include "util/qvo-agent/herald_runner.h"

#include "platform/places/places.h"

namespace qvo {

absent_herald_mgr::absent_herald_mgr(std::filesystem::path runtime_data_dir)
    : runtime_data_dir_(std::move(runtime_data_dir)),
      logger_(log4cxx::Logger::getLogger("service")) {}

void absent_herald_mgr::set_base_directory() {
    for (const char* folder : {"agent_keys", "cm_certs"}) {
        const auto dir = runtime_data_dir_ / folder;
        if (const std::error_code ec = platform::ensure_private_dir(dir))
            LOG4CXX_ERROR(logger_, "Failed to create agent base directory ("
                                       << dir.string() << "): " << ec.message());
    }
}

void absent_herald_mgr::start(std::shared_ptr<veltra_data_mgr>, std::shared_ptr<app_settings>) {
    LOG4CXX_INFO(logger_,
                 "Herald manager not present in this build: no herald is configured, "
                 "nothing is pushed to any server.");
}

}  // namespace qvo

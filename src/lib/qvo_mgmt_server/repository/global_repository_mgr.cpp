#include "lib/qvo_mgmt_server/repository/global_repository_mgr.h"

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/general/config_repository.h"
#include "lib/qvo_mgmt_server/repository/identities/idp_repository.h"

namespace qvo {

global_repository_mgr::global_repository_mgr(boost::asio::io_context& io, int interval_ms)
    : periodic_task(io, interval_ms),
      logger_(log4cxx::Logger::getLogger("global_repository_mgr")) {}

global_repository_mgr::global_repository_mgr()
    : logger_(log4cxx::Logger::getLogger("global_repository_mgr")) {}

global_repository_mgr::~global_repository_mgr() {
    stop();
}

void global_repository_mgr::init() {
    periodic_task::init();
    set_interval(0, true);
}

bool global_repository_mgr::initialize(const std::filesystem::path& root) {
    const bool config_ok = config_repository::initialize(root, this);
    const bool idp_ok = idp_repository::initialize(root, this);
    // The attribute tables, the managed-object, client-settings and history
    // stores come with the repository and history parts of the server.
    MSRV_LOG_INFO(logger_,
                  "Managed-object, client-settings and history stores are not part of "
                  "this build; not opened.");
    return config_ok && idp_ok;
}

void global_repository_mgr::add_repository(const std::shared_ptr<repository>& repo) {
    std::lock_guard<std::mutex> guard(lock_);
    repositories_.push_back(repo);
}

std::size_t global_repository_mgr::repository_count() {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t n = 0;
    for (const auto& r : repositories_)
        if (!r.expired()) ++n;
    return n;
}

void global_repository_mgr::timeout() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& weak : repositories_)
        if (auto repo = weak.lock()) repo->backup({});
}

void global_repository_mgr::shutdown() {
    config_repository::reset_instance();
    idp_repository::reset_instance();
}

}  // namespace qvo

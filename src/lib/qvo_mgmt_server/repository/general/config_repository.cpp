#include "lib/qvo_mgmt_server/repository/general/config_repository.h"

#include <mutex>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/general/sqlite_config_store.h"
#include "lib/qvo_mgmt_server/repository/global_repository_mgr.h"

namespace qvo {

namespace {
std::mutex instance_lock;
std::shared_ptr<config_repository> global_config;
}  // namespace

bool config_repository::initialize(const std::filesystem::path& root,
                                   global_repository_mgr* manager) {
    reset_instance();
    auto store = std::make_shared<sqlite_config_store>();
    bool created = false;
    if (!store->initialize(root, created)) {
        report_error(log4cxx::Logger::getLogger("config_repository"),
                     "Failed to initialize cfg repository.");
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(instance_lock);
        global_config = store;
    }
    if (manager) manager->add_repository(store);
    return true;
}

std::shared_ptr<config_repository> config_repository::instance() {
    std::lock_guard<std::mutex> guard(instance_lock);
    return global_config;
}

void config_repository::reset_instance() {
    std::shared_ptr<config_repository> old;
    std::lock_guard<std::mutex> guard(instance_lock);
    old.swap(global_config);
}

}  // namespace qvo

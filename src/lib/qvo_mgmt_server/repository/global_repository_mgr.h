// Brings the server's stores up and down, and backs every open store up at
// start and then once a day (a periodic task). Stores register themselves
// with add_repository; the manager keeps weak references only.
//
// Order of opening: configuration, identities, then the stores that later
// parts of the server add (managed objects, client settings, history).
// initialize() answers false when any store that exists failed, so that the
// server does not start on a half-open storage.
//
// Thread safety: the lock guards the list; backups run under it.
#pragma once

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/qvo_mgmt_server/common/periodic_task.h"
#include "lib/qvo_mgmt_server/repository/repository.h"

namespace qvo {

class global_repository_mgr : public periodic_task {
public:
    static constexpr int backup_interval_ms = 86400000;

    global_repository_mgr(boost::asio::io_context& io, int interval_ms);
    // For command-line jobs: never started.
    global_repository_mgr();
    ~global_repository_mgr() override;

    // Starts the timer and runs the first backup pass at once.
    void init() override;
    bool initialize(const std::filesystem::path& root);
    void add_repository(const std::shared_ptr<repository>& repo);
    void shutdown();
    std::size_t repository_count();

protected:
    void timeout() override;
    log4cxx::LoggerPtr get_logger() override { return logger_; }

private:
    std::mutex lock_;
    std::vector<std::weak_ptr<repository>> repositories_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo

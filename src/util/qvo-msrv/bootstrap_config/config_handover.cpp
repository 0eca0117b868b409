#include "util/qvo-msrv/bootstrap_config/config_handover.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/qvo_logger/tracer.h"
#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "util/qvo-msrv/msrv_service.h"

namespace qvo {

namespace {
using std::chrono::milliseconds;
constexpr milliseconds writers_wait{2000};
constexpr milliseconds ack_wait{2000};
constexpr milliseconds watch_wait{1000};

bool process_alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}
}  // namespace

bool notify_sibling_cm(const config_bootstrap_data* data) {
    auto logger = log4cxx::Logger::getLogger("bootstrap_configurator");
    platform::named_mapping mapping;
    if (int rc = mapping.open(handover_segment_name, sizeof(handover_block)); rc != 0) {
        MSRV_LOG_DEBUG(logger,
                       std::string("interprocess_exception caught. Likely because this is the "
                                   "first instance of Quorvic:  ") +
                           std::strerror(rc));
        return false;
    }
    auto* block = static_cast<handover_block*>(mapping.data());
    if (!process_alive(block->owner)) {
        MSRV_LOG_DEBUG(logger, "The hand-over block belongs to no running server.");
        return false;
    }
    if (!platform::shared_mutex_timed_lock(block->writers, writers_wait)) {
        report_error(logger,
                     "Unable to acquire acknowledgment lock for primary process. Data could "
                     "not be written.");
        return false;
    }
    bool acknowledged = false;
    platform::shared_mutex_lock(block->data);
    // An earlier record still waiting is not overwritten.
    const auto until = std::chrono::steady_clock::now() + ack_wait;
    while (block->pending && std::chrono::steady_clock::now() < until)
        platform::shared_condition_wait(block->applied, block->data, milliseconds(100));
    if (!block->pending) {
        std::memcpy(&block->record, data, sizeof *data);
        block->pending = 1;
        block->acknowledged = 0;
        MSRV_LOG_INFO(logger, "Notifying running service of configuration changes");
        platform::shared_condition_notify_all(block->data_ready);
        while (!block->acknowledged && std::chrono::steady_clock::now() < until)
            platform::shared_condition_wait(block->applied, block->data, milliseconds(100));
        acknowledged = block->acknowledged != 0;
        if (!acknowledged) {
            // Take the record back: it is applied by this process now, and
            // the password must not stay in shared memory.
            block->record.reset();
            block->pending = 0;
            report_error(logger,
                         "No acknowledgment from running service. This may be due to the other "
                         "process being abnormally killed. This process will now be marked as "
                         "primary.");
        }
        block->acknowledged = 0;
    } else {
        report_error(logger,
                     "An earlier configuration change is still waiting for the running service.");
    }
    platform::shared_mutex_unlock(block->data);
    platform::shared_mutex_unlock(block->writers);
    return acknowledged;
}

config_watchdog::config_watchdog(service* owner) : service_(owner) {
    thread_ = std::thread([this] { watch(); });
}

config_watchdog::~config_watchdog() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void config_watchdog::watch() {
    auto logger = log4cxx::Logger::getLogger("config_watchdog");
    tracer trace(log4cxx::Logger::getLogger("trace.thread.run_once"), "config_watchdog::watch");
    platform::named_mapping mapping;
    int rc = mapping.create(handover_segment_name, sizeof(handover_block));
    if (rc == EEXIST) {
        // A block left by a server that is gone is removed; one of a running
        // server is left to it.
        platform::named_mapping old;
        const bool stale = old.open(handover_segment_name, sizeof(handover_block)) != 0 ||
                           !process_alive(static_cast<handover_block*>(old.data())->owner);
        old.close();
        if (stale) {
            platform::named_mapping::remove(handover_segment_name);
            rc = mapping.create(handover_segment_name, sizeof(handover_block));
        }
    }
    if (rc != 0) {
        report_error(logger,
                     std::string("exception encountered in config watchdog: ") + std::strerror(rc));
        return;
    }
    auto* block = static_cast<handover_block*>(mapping.data());
    block->record.reset();
    platform::init_shared_mutex(block->writers);
    platform::init_shared_mutex(block->data);
    platform::init_shared_condition(block->data_ready);
    platform::init_shared_condition(block->applied);
    block->pending = 0;
    block->acknowledged = 0;
    block->owner = ::getpid();
    ready_ = true;
    while (!stop_) {
        platform::shared_mutex_lock(block->data);
        if (!block->pending) {
            MSRV_LOG_DEBUG(logger, "config watchdog waiting for data.");
            while (!block->pending && !stop_)
                platform::shared_condition_wait(block->data_ready, block->data, watch_wait);
            if (!block->pending) {
                platform::shared_mutex_unlock(block->data);
                break;
            }
            MSRV_LOG_DEBUG(logger, "config watchdog got data.");
        }
        bool restart = false;
        try {
            restart =
                write_bootstrap_data_to_repo(&block->record, service_->get_general_cfg(), nullptr);
        } catch (const std::exception& e) {
            report_error(logger,
                         std::string("exception encountered in config watchdog: ") + e.what());
        }
        block->record.reset();
        block->pending = 0;
        block->acknowledged = 1;
        platform::shared_condition_notify_all(block->applied);
        platform::shared_mutex_unlock(block->data);
        if (restart) {
            MSRV_LOG_DEBUG(logger, "Restarting service due to config changes...");
            service_->restart();
        }
    }
    block->owner = 0;
    mapping.close();
    platform::named_mapping::remove(handover_segment_name);
}

}  // namespace qvo

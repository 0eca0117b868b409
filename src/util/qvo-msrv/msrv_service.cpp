#include "util/qvo-msrv/msrv_service.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <exception>

#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/status_messages.h"
#include "lib/qvo_mgmt/utility/text_utils.h"
#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/common/threadpool/thread_pool.h"
#include "lib/qvo_mgmt_server/db_upgrade/db_upgrade.h"
#include "lib/qvo_mgmt_server/pki/pki_manager.h"
#include "lib/qvo_mgmt_server/remote/msrv_url.h"
#include "lib/qvo_mgmt_server/remote/zeroconf_publisher.h"
#include "lib/qvo_mgmt_server/repository/general/general_cfg.h"
#include "lib/qvo_mgmt_server/repository/global_repository_mgr.h"
#include "util/qvo-msrv/bootstrap_config/config_handover.h"
#include "util/qvo-msrv/msrv_crypto_keys.h"
#include "util/qvo-msrv/msrv_options.h"

namespace qvo {

namespace {
const char* const service_name = "qvo-msrv";
constexpr unsigned scheduler_threads = 10;
}  // namespace

msrv_service::msrv_service(const std::filesystem::path& static_data,
                           const std::filesystem::path& doc_data,
                           const std::filesystem::path& runtime_data,
                           const std::filesystem::path& config,
                           const std::filesystem::path& public_data)
    : service_base(service_name, static_data, doc_data, runtime_data, config, public_data),
      general_cfg_(std::make_shared<general_cfg_impl>()),
      url_(std::make_shared<msrv_url>(general_cfg_)),
      logger_(log4cxx::Logger::getLogger("service")) {
    scheduler_.set_num_threads(scheduler_threads);
}

msrv_service::~msrv_service() {
    publisher_.reset();
    web_server_.clear();
    scheduler_.shutdown();
}

void msrv_service::absent(const std::string& what) {
    MSRV_LOG_INFO(logger_, what + " is not part of this build; start-up goes on without it.");
}

std::string msrv_service::get_hostname() {
    return url_->get_hostname();
}

int msrv_service::run_() {
    if (init()) return start();
    cleanup();
    return -1;
}

bool msrv_service::init() {
    MSRV_LOG_INFO(logger_,
                  std::string("Initializing qvo-msrv service, Version: ") + msrv_version_text());
    mgmt_status_messages_init();
    register_message_lookup(90000, mgmt_status_message);
    thread_pool_ = std::make_shared<thread_pool_impl>("mobj_repo", 3, 20);
    OPENSSL_init_ssl(0, nullptr);
    if (!msrv_crypto_keys::init(runtime_data_dir)) return false;
    if (db_upgrade::is_needed(runtime_data_dir) && !db_upgrade::run_upgrade(runtime_data_dir))
        return false;

    repositories_ = std::make_shared<global_repository_mgr>(
        scheduler_.get_io_context(), global_repository_mgr::backup_interval_ms);
    // A store that did not open ends the start-up: serving on half the
    // storage would lose what the missing store should have kept.
    if (!repositories_->initialize(runtime_data_dir)) {
        report_error(logger_, "Failed to open the server's stores.");
        return false;
    }
    repositories_->init();

    try {
        pki_ = std::make_shared<pki_manager_impl>(url_, runtime_data_dir, general_cfg_);
    } catch (const pki_exception& e) {
        report_error(logger_, std::string("Failed to create pki manager: ") + e.what());
        return false;
    } catch (const std::exception& e) {
        report_error(logger_, std::string("Failed to create pki manager: ") + e.what());
        return false;
    }
    absent("The user managers (internal users, LDAP, vCenter users)");
    absent("The agent key sentinel");
    if (general_cfg_->get_server_uuid().empty()) general_cfg_->set_server_uuid(make_uuid_string());
    absent("The administrator's default-password check");
    absent("The session manager");
    absent("The file transfer service");
    absent("The alerts service and the host availability reactor");
    absent("The agent tracker and the zms data manager");
    absent("The update gateway");
    absent("The history sower and reaper");
    absent(
        "The REST endpoints and cookie authentication (no path is served: every request answers "
        "404)");
    if (general_cfg_->get_operational_mode() == operational_mode::VCENTER)
        absent("The vCenter manager");
    watchdog_ = std::make_shared<config_watchdog>(this);
    if (general_cfg_->get_operational_mode() == operational_mode::PELLIX)
        absent("The pool volume updater");
    return true;
}

int msrv_service::start() {
    int result = 0;
    for (;;) {
        result = config_server();
        if (result != 0) break;
        std::unique_lock<std::mutex> guard(restart_lock_);
        if (stop_requested_) break;
        try {
            web_server_.start();
        } catch (const std::exception& e) {
            guard.unlock();
            report_fatal(logger_, std::string("Failed to ") + (restarting_ ? "re" : "") +
                                      "start server. Exception: " + e.what());
            result = 3;
            break;
        }
        if (!web_server_.is_listening()) {
            guard.unlock();
            report_fatal(logger_,
                         std::string("Failed to ") + (restarting_ ? "re" : "") + "start server ");
            result = 3;
            break;
        }
        std::string mode;
        switch (general_cfg_->get_operational_mode()) {
            case operational_mode::VCENTER: mode = " (vCenter)"; break;
            case operational_mode::PELLIX: mode = " (Pellix)"; break;
            default: break;
        }
        MSRV_LOG_INFO(logger_,
                      std::string(restarting_ ? "Restarting " : "Starting ") + service_name + mode);
        restarting_ = false;
        guard.unlock();
        web_server_.wait();
        guard.lock();
        if (!restarting_ || stop_requested_) break;
    }
    cleanup();
    MSRV_LOG_DEBUG(logger_, "start() - ending");
    return result;
}

int msrv_service::config_server() {
    MSRV_LOG_INFO(logger_, std::string("Refreshing service settings for ") + service_name);
    url_->refresh();
    create_endpoint();
    if (!configure_ssl()) return 3;
    configure_publisher();
    return 0;
}

void msrv_service::create_endpoint() {
    const int port = general_cfg_->get_port();
    const auto address = general_cfg_->get_remote_enabled()
                             ? boost::asio::ip::address_v4::any()
                             : boost::asio::ip::address_v4::loopback();
    MSRV_LOG_INFO(logger_,
                  "listening on endpoint " + address.to_string() + ":" + std::to_string(port));
    web_server_.set_endpoint({address, static_cast<unsigned short>(port)});
}

bool msrv_service::configure_ssl() {
    if (!general_cfg_->get_remote_enabled()) {
        web_server_.set_ssl_flag(false);
        return true;
    }
    web_server_.set_ssl_flag(true);
    // The materials may have been replaced by a configuration run in another
    // process: the manager reads the settings afresh before the listener
    // takes them.
    try {
        pki_ = std::make_shared<pki_manager_impl>(url_, runtime_data_dir, general_cfg_);
    } catch (const std::exception& e) {
        report_error(logger_, std::string("Failed to create pki manager: ") + e.what());
        return false;
    }
    return pki_->configure_ssl(web_server_.reset_ssl_context());
}

void msrv_service::configure_publisher() {
    if (!general_cfg_->get_advertise()) {
        publisher_.reset();
        return;
    }
    publisher_.reset();  // withdraws the old advertisement before the new one
    publisher_ = std::make_shared<zeroconf_publisher_win>();
    if (!publisher_->start())
        MSRV_LOG_INFO(logger_,
                      "Failed to advertise service using zeroconf. Other services which need to "
                      "communicate with this service will need to be manually configured. This is "
                      "likely due to missing advertisement services (missing Bonjour on Windows or "
                      "Avahi on Linux). If advertisement is desired, check your logs, remedy the "
                      "situation and restart this service.");
}

void msrv_service::restart() {
    std::lock_guard<std::mutex> guard(restart_lock_);
    restarting_ = true;
    web_server_.stop();
}

void msrv_service::stop() {
    MSRV_LOG_INFO(logger_, std::string("Stopping ") + service_name);
    std::lock_guard<std::mutex> guard(restart_lock_);
    stop_requested_ = true;
    restarting_ = false;
    web_server_.stop();
}

void msrv_service::cleanup() {
    MSRV_LOG_DEBUG(logger_, "Destroying service.");
    web_server_.clear();
    watchdog_.reset();
    publisher_.reset();
    if (repositories_) {
        repositories_->stop();
        repositories_->shutdown();
        repositories_.reset();
    }
}

}  // namespace qvo

// The server's service object: builds the server's components in one fixed
// start-up chain (init), serves on a listener that follows the remote-access
// setting until stopped (start), restarts the listener in place when a
// configuration hand-over asks for it (restart), and takes the components
// down again (cleanup). Components built by later parts of the server log
// one line naming them and the start goes on.
//
// Listener: remote access off - 127.0.0.1 over plain HTTP; on - 0.0.0.0
// over TLS with the PKI manager's materials. A stop that arrives before the
// listener runs is remembered, so start() never serves after a stop.
//
// Thread safety: start/init/cleanup run on the service thread; restart on
// the config watchdog's thread; stop on the control thread. The restart lock
// serialises listener start, restart and stop.
#pragma once

#include <log4cxx/logger.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "lib/qvo_mgmt/app/service_base.h"
#include "platform/http/web_server.h"

namespace qvo {

class general_cfg;
class msrv_url;
class thread_pool_impl;
class global_repository_mgr;
class pki_manager_impl;
class zeroconf_publisher_win;
class config_watchdog;

// What the server's other components reach of the service.
class service : public virtual basic_service {
public:
    virtual void restart() = 0;
    virtual std::shared_ptr<general_cfg> get_general_cfg() = 0;
    virtual std::shared_ptr<msrv_url> get_msrv_url() = 0;
    virtual std::string get_hostname() = 0;
    virtual std::shared_ptr<pki_manager_impl> get_pki_manager() = 0;
};

class msrv_service : public service, public service_base {
public:
    msrv_service(const std::filesystem::path& static_data_dir,
                 const std::filesystem::path& doc_data_dir,
                 const std::filesystem::path& runtime_data_dir,
                 const std::filesystem::path& config_file, const std::filesystem::path& public_dir);
    ~msrv_service() override;

    int run_() override;
    void stop() override;
    void restart() override;
    virtual int start();
    using service_base::init;
    // The start-up chain; false at the first step that fails.
    virtual bool init();
    virtual int config_server();
    void cleanup();

    std::shared_ptr<general_cfg> get_general_cfg() override { return general_cfg_; }
    std::shared_ptr<msrv_url> get_msrv_url() override { return url_; }
    std::string get_hostname() override;
    std::shared_ptr<pki_manager_impl> get_pki_manager() override { return pki_; }

    bool install_service() override { return service_base::install_service(); }
    bool uninstall_service() override { return service_base::uninstall_service(); }
    int run(void (*handler)(int), bool as_service) override {
        return service_base::run(handler, as_service);
    }

private:
    void create_endpoint();
    bool configure_ssl();
    void configure_publisher();
    void absent(const std::string& what);

    std::shared_ptr<general_cfg> general_cfg_;
    std::shared_ptr<msrv_url> url_;
    std::shared_ptr<thread_pool_impl> thread_pool_;
    http::scheduler scheduler_;
    http::web_server web_server_{scheduler_};
    std::shared_ptr<zeroconf_publisher_win> publisher_;
    std::mutex restart_lock_;
    bool restarting_ = false;
    bool stop_requested_ = false;
    std::shared_ptr<config_watchdog> watchdog_;
    std::shared_ptr<global_repository_mgr> repositories_;
    std::shared_ptr<pki_manager_impl> pki_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo

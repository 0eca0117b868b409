#include "util/qvo-msrv/bootstrap_config/config_bootstrap_data.h"

#include <cstring>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/general/general_cfg.h"

namespace qvo {

void secure_wipe(void* data, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--) *p++ = 0;
}

void config_bootstrap_data::reset() {
    secure_wipe(this, sizeof *this);
    remote_access = -1;
    auto_authorize_agents = -1;
}

void config_bootstrap_data::set_text(char (&field)[text_size], const std::string& text) {
    secure_wipe(field, text_size);
    std::memcpy(field, text.data(), std::min(text.size(), text_size - 1));
}

bool write_bootstrap_data_to_repo(const config_bootstrap_data* data,
                                  std::shared_ptr<general_cfg> cfg,
                                  std::shared_ptr<local_user_manager> users) {
    auto logger = log4cxx::Logger::getLogger("bootstrap_configurator");
    bool restart = false;
    if (data->admin_password[0] != '\0') {
        // The internal users come with the users part of the server; until
        // then no password can be set, and the manager is absent.
        if (users) MSRV_LOG_DEBUG(logger, "Setting Admin user password");
    }
    if (data->port != 0) {
        MSRV_LOG_DEBUG(logger, "Setting port to " + std::to_string(data->port));
        cfg->set_port(static_cast<int>(data->port));
        restart = true;
    }
    if (data->address_list_given == 1) {
        MSRV_LOG_DEBUG(logger, std::string("Setting address list to ") + data->address_list);
        cfg->set_address_list(data->address_list, true);
        restart = true;
    }
    if (data->host_given == 1) {
        if (data->host[0])
            MSRV_LOG_DEBUG(logger, std::string("Setting host to ") + data->host);
        else
            MSRV_LOG_DEBUG(logger,
                           "Clearing configured host name; a new default will be "
                           "automatically selected.");
        cfg->set_designated_host(data->host, true);
        restart = true;
    }
    if (data->private_key_path[0]) {
        MSRV_LOG_DEBUG(logger, "Setting private key (name not logged)");
        cfg->set_private_key(data->private_key_path);
        restart = true;
    }
    if (data->ssl_cert_path[0]) {
        MSRV_LOG_DEBUG(logger, std::string("Setting ssl cert to ") + data->ssl_cert_path);
        cfg->set_ssl_cert(data->ssl_cert_path);
        restart = true;
    }
    if (data->ca_chain_path[0]) {
        MSRV_LOG_DEBUG(logger, std::string("Setting ca chain to ") + data->ca_chain_path);
        cfg->set_ca_chain(data->ca_chain_path);
        restart = true;
    }
    if (data->remote_access == 1 || data->remote_access == 0) {
        MSRV_LOG_DEBUG(logger, std::string(data->remote_access ? "Enabling remote access"
                                                               : "Disabling remote access"));
        cfg->set_remote_enabled(data->remote_access == 1);
        restart = true;
    }
    if (data->auto_authorize_agents == 1 || data->auto_authorize_agents == 0) {
        MSRV_LOG_DEBUG(logger, std::string(data->auto_authorize_agents
                                               ? "Enabling automatically authorize agents"
                                               : "Disabling automatically authorize agents"));
        cfg->set_automatically_authorize_agents(data->auto_authorize_agents == 1);
    }
    if (data->operational_mode != 0) {
        cfg->set_operational_mode(
            static_cast<operational_mode::enumeration>(data->operational_mode));
        restart = true;
    }
    if (data->external_pki == 1) {
        MSRV_LOG_DEBUG(logger, "Enabling remote access external PKI");
        cfg->set_external_pki(true);
        restart = true;
    }
    return restart;
}

}  // namespace qvo

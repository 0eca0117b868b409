#include "util/qvo-msrv/bootstrap_config/bootstrap_configurator.h"

#include <openssl/ssl.h>

#include <filesystem>
#include <iostream>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/pki/pki_manager.h"
#include "lib/qvo_mgmt_server/remote/http_utils.h"
#include "lib/qvo_mgmt_server/remote/msrv_url.h"
#include "lib/qvo_mgmt_server/repository/general/config_repository.h"
#include "lib/qvo_mgmt_server/repository/general/general_cfg.h"
#include "lib/qvo_mgmt_server/repository/identities/idp_repository.h"
#include "util/qvo-msrv/bootstrap_config/config_handover.h"

namespace qvo {

namespace {
constexpr unsigned max_port = 49151;
}

bootstrap_configurator::bootstrap_configurator(std::filesystem::path runtime_data_dir)
    : runtime_data_dir_(std::move(runtime_data_dir)),
      logger_(log4cxx::Logger::getLogger("bootstrap_configurator")) {}

bootstrap_configurator::~bootstrap_configurator() {
    url_.reset();
    cfg_.reset();
}

void bootstrap_configurator::reload_settings() {
    url_.reset();
    cfg_ = std::make_shared<general_cfg_impl>();
    url_ = std::make_shared<msrv_url>(cfg_);
    url_->refresh();
}

std::string bootstrap_configurator::get_address_list() {
    reload_settings();
    return cfg_->get_address_list();
}

bool bootstrap_configurator::validate_address_list(const std::string& list) {
    reload_settings();
    return url_->validate_address_list(list);
}

bool bootstrap_configurator::validate_ssl(const config_bootstrap_data* data) {
    if (!data->host[0] || !data->private_key_path[0] || !data->ssl_cert_path[0]) {
        report_error(logger_, "You must specify: host, private key, and SSL certificate\n");
        return false;
    }
    reload_settings();
    std::shared_ptr<pki_manager_impl> pki;
    try {
        // The same certificate folder as the server's own manager.
        pki = std::make_shared<pki_manager_impl>(url_, runtime_data_dir_, cfg_);
    } catch (const std::exception& e) {
        report_error(
            logger_,
            std::string("Problem validating or committing specified PKI materials: ") + e.what());
        return false;
    }
    auto stage = [&](int kind, const char* path, const char* what) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            report_error(logger_, std::string("File does not exist: ") + path);
            return false;
        }
        try {
            pki->hold_material_file(kind, path);
        } catch (const pki_exception& e) {
            report_error(logger_, std::string("Problem accessing or verifying ssl ") + what + ", " +
                                      path + ": " + e.kind() +
                                      (e.what()[0] ? std::string(" ") + e.what() : ""));
            return false;
        }
        return true;
    };
    const bool key_ok = stage(material_private_key, data->private_key_path, "private key");
    const bool cert_ok = stage(material_certificate, data->ssl_cert_path, "certificate");
    const bool chain_ok =
        !data->ca_chain_path[0] || stage(material_ca_chain, data->ca_chain_path, "CA chain");
    if (!key_ok || !cert_ok || !chain_ok) {
        pki->discard_held_materials();
        return false;
    }
    try {
        pki->verify_held_materials();
        pki->commit_held_materials();
    } catch (const pki_exception& e) {
        report_error(logger_,
                     std::string("Problem validating or committing specified PKI materials: ") +
                         e.kind() + (e.what()[0] ? std::string(" ") + e.what() : ""));
        return false;
    }
    committed_ = {pki->certificate_path().filename().string(),
                  pki->private_key_path().filename().string(),
                  pki->ca_chain_path().filename().string()};
    return true;
}

bool bootstrap_configurator::configure(const config_bootstrap_data* data) {
    reload_settings();
    if (data->operational_mode != 0) {
        config_bootstrap_data mode;
        mode.reset();
        mode.operational_mode = data->operational_mode;
        if (notify_sibling_cm(&mode))
            reload_settings();
        else
            write_bootstrap_data_to_repo(&mode, cfg_, nullptr);
    }
    // The internal users come with the users part of the server: without
    // them no password can be set.
    if (data->password_given) {
        report_error(logger_, "Cannot set the Admin password.");
        return false;
    }
    if (data->port != 0) {
        if (data->port > max_port) {
            report_error(logger_, "Port must be well known or registered (1 - " +
                                      std::to_string(max_port) + ").");
            return false;
        }
        if (!http_utils::is_port_free(static_cast<int>(data->port))) {
            report_error(logger_, "Specified port is unavailable.");
            return false;
        }
    }
    if (notify_sibling_cm(data)) return true;
    write_bootstrap_data_to_repo(data, cfg_, nullptr);
    return true;
}

int configuration_run(const settings_dir_helpers& dirs, config_bootstrap_data* data) {
    OPENSSL_init_ssl(0, nullptr);
    bootstrap_configurator configurator(dirs.runtime_data_dir());
    // The stores must open: a change that cannot be kept is refused.
    if (!config_repository::initialize(dirs.runtime_data_dir(), nullptr)) {
        std::cerr << "The configuration store could not be opened.\n";
        return 1;
    }
    idp_repository::initialize(dirs.runtime_data_dir(), nullptr);
    auto print_list = [&] {
        std::cout << "The access address list for remote agents: " << std::endl
                  << configurator.get_address_list() << std::endl;
    };
    if (data->address_list_given == 1 && data->address_list[0]) {
        if (!configurator.validate_address_list(data->address_list)) {
            std::cerr << "Invalid remote access address list: " << data->address_list << "\n";
            return 1;
        }
    } else if (data->address_list_given == 0 && data->show_address_list == 1) {
        print_list();
    }
    if (data->private_key_path[0] || data->ssl_cert_path[0] || data->ca_chain_path[0]) {
        if (!configurator.validate_ssl(data)) return 1;
        // The settings name the committed files, inside the certificate folder.
        const auto& names = configurator.committed_names();
        config_bootstrap_data::set_text(data->ssl_cert_path, names[0]);
        config_bootstrap_data::set_text(data->private_key_path, names[1]);
        config_bootstrap_data::set_text(data->ca_chain_path, names[2]);
        data->external_pki = 1;
        data->remote_access = 1;
    }
    const int rc = configurator.configure(data) ? 0 : 1;
    if (data->address_list_given == 1) print_list();
    config_repository::reset_instance();
    idp_repository::reset_instance();
    return rc;
}

}  // namespace qvo

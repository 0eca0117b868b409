// The configuration run: a second start of the program with configuration
// options checks the change record, installs given TLS material, and hands
// the record to a running server, or writes the stores itself when none
// acknowledges. Exit code 0 when the change was handed over or written, 1
// when a check failed.
#pragma once

#include <log4cxx/logger.h>

#include <array>
#include <memory>
#include <string>

#include "lib/qvo_mgmt/app/settings_dirs.h"
#include "util/qvo-msrv/bootstrap_config/config_bootstrap_data.h"

namespace qvo {

class general_cfg;
class msrv_url;

class bootstrap_configurator {
public:
    explicit bootstrap_configurator(std::filesystem::path runtime_data_dir);
    virtual ~bootstrap_configurator();

    bool configure(const config_bootstrap_data* data);
    // Checks and commits the key, certificate and chain through the PKI
    // manager over the server's certificate folder.
    bool validate_ssl(const config_bootstrap_data* data);
    void reload_settings();
    std::string get_address_list();
    bool validate_address_list(const std::string& list);
    // The file names of the committed certificate, key and chain.
    const std::array<std::string, 3>& committed_names() const { return committed_; }

private:
    std::filesystem::path runtime_data_dir_;
    std::shared_ptr<general_cfg> cfg_;
    std::shared_ptr<msrv_url> url_;
    std::array<std::string, 3> committed_;
    log4cxx::LoggerPtr logger_;
};

int configuration_run(const settings_dir_helpers& dirs, config_bootstrap_data* data);

}  // namespace qvo

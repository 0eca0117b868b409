// The server's command line: the options record, the parser and the usage
// text. The parser ends the process itself for help, version and every
// invalid input (exit -1 with the option's message, mostly followed by the
// usage text); configuration options fill the bootstrap record.
#pragma once

#include <string>

#include "util/qvo-msrv/bootstrap_config/config_bootstrap_data.h"

namespace qvo {

struct msrv_run_options {
    int verbose = 0;
    bool debug_logging = false;
    bool run_as_service = true;
    bool foreground = false;
    bool install = false;
    bool uninstall = false;
    config_bootstrap_data* bootstrap = nullptr;
    bool configure = false;
    bool sim_history = false;
    std::string sim_history_file;
    bool dump_history = false;
    bool create_db = false;
    std::string dump_history_spec;
    std::string cfg_path;
    std::string runtime_data_path;
    bool dump_alert_rules = false;
    std::string alert_rules_format;
    bool print_url = false;
    bool list_urls = false;
    bool login_banner = false;
    std::string login_banner_file;
};

// The build's version text: four numbers and a 12-digit source revision.
const char* msrv_version_text();
void print_usage(const std::string& program, bool include_private);
msrv_run_options& parse_command_line(msrv_run_options& options, config_bootstrap_data& data,
                                     int argc, char** argv);

}  // namespace qvo

// The agent's command line: the run-options record, the parser over the
// option scanner ("h::iufs::vro:c:t:d" and the long options), the usage text
// in its plain and private forms, and the logging set-up that the console
// modes run in main and the service mode in the service's start.
//
// Not thread-safe: parsing runs at start-up, one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "lib/qvo_mgmt/app/conn_endpoint.h"
#include "lib/qvo_mgmt/app/settings_dirs.h"

namespace qvo {

struct run_options {
    int verbose = 0;
    int verify_assert = 0;
    bool service_mode = true;
    bool console = false;
    bool install = false;
    bool uninstall = false;
    std::shared_ptr<conn_endpoint> sim_endpoint;
    bool debug = false;
    bool run_once = false;
    std::string output_path;
    std::string static_data_path;
    std::string runtime_data_path;
};

// The build's version text: the version, a blank and the source revision.
std::string agent_version_line();

// True to go on; false to stop now with exit_code (0 after -v or
// --verify-assert-is-disabled, -1 after the usage text).
bool parse_command_line(int argc, char** argv, run_options& options, int& exit_code);
// Writes the usage text to standard error, sets exit_code to -1, false.
bool print_usage(const std::string& program, int& exit_code, bool show_private);

// Sets g_verbose and configures logging from "logcfg/logcfg_agent.properties"
// under the static data directory (level "debug" when verbose).
bool init_agent_logging(const std::string& program,
                        const std::shared_ptr<settings_dir_helpers>& dirs, bool console,
                        int verbose);

// Test hook: the flag integers back to their start values.
void reset_agent_options_for_test();

}  // namespace qvo

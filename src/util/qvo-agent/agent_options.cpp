#include "util/qvo-agent/agent_options.h"

#include <cstdio>
#include <cstring>

#include "lib/qvo_logger/logging_setup.h"
#include "lib/qvo_mgmt/app/app_logging.h"
#include "lib/qvo_mgmt/app/option_scanner.h"
#include "lib/qvo_mgmt/conduit/http_client.h"
#include "lib/qvo_mgmt/mgmt/production_mgmt_api.h"

namespace qvo {

namespace {

// Filled through the scanner's flag mechanism; a second parse (the service's
// start) starts from what the first one left.
int verbose_flag = 0;
int verify_assert_flag = 0;

const option long_options[] = {
    {"verbose", no_argument, &verbose_flag, 1},
    {"brief", no_argument, &verbose_flag, 0},
    {"help", optional_argument, nullptr, 'h'},
    {"install", no_argument, nullptr, 'i'},
    {"uninstall", no_argument, nullptr, 'u'},
    {"foreground", no_argument, nullptr, 'f'},
    {"sim", optional_argument, nullptr, 's'},
    {"version", no_argument, nullptr, 'v'},
    {"runonce", no_argument, nullptr, 'r'},
    {"outfile", required_argument, nullptr, 'o'},
    {"cfg-path", required_argument, nullptr, 'c'},
    {"runtime-data-path", required_argument, nullptr, 't'},
    {"debug", no_argument, nullptr, 'd'},
    {"verify-assert-is-disabled", no_argument, &verify_assert_flag, 2},
    {nullptr, 0, nullptr, 0},
};

constexpr char default_sim_host[] = "localhost";
constexpr int default_sim_port = 9052;

}  // namespace

std::string agent_version_line() {
    return agent_version_long_text();
}

bool print_usage(const std::string& program, int& exit_code, bool show_private) {
    const char* name = program.c_str();
    std::fprintf(stderr, "Veltrano %s utility (%s)\n", name, agent_version_line().c_str());
    std::fprintf(stderr, "usage: %s [OPTIONS]\n", name);
    std::fputs("Run Options:\n", stderr);
    std::fputs("   -f, --foreground      Run in foreground rather than as a service / daemon.\n",
               stderr);
    std::fputs("   --verbose             Enable verbose (debug) logging.\n", stderr);
    std::fputs("   --brief               (default) Disable verbose (debug) logging.\n", stderr);
    std::fputs(
        "   -r, --runonce         \"Run Once\" mode.  Rather than running as daemon, collect "
        "device data once and push to Veltrano, then exit.\n",
        stderr);
    std::fputs(
        "   -o, --outfile <path>  Same as --runonce but dump to specified path instead of "
        "automatically sending to Veltrano.\n",
        stderr);
    std::fputs(
        "   -c, --cfg-path <path>   Path to static data files (if not specified, default "
        "location will be used).\n",
        stderr);
    std::fputs(
        "   -t, --runtime-data-path <path> Path to runtime data files (if not specified, "
        "default location will be used).\n",
        stderr);
    std::fputs(
        "   -d, --debug           Collect massive amounts of debug information (use only if "
        "directed by Support)\n",
        stderr);
    if (show_private) {
        std::fputs("Private Options:\n", stderr);
        std::fputs("   -i, --install         Install qvo-agent as a Windows service.\n", stderr);
        std::fputs("   -u, --uninstall       Uninstall qvo-agent as a Windows service.\n", stderr);
        std::fprintf(stderr,
                     "   -s[<endpoint>], --sim[=<endpoint>]  Run against simulator; default "
                     "<endpoint> is '%s:%d'.\n",
                     default_sim_host, default_sim_port);
        std::fputs(
            "       --verify-assert-is-disabled  Verify assert is disabled by exiting if "
            "NDEBUG is defined.\n",
            stderr);
    }
    std::fputs("Help Options:\n", stderr);
    std::fputs("   -v, --version         Print the program name and version then exit.\n", stderr);
    if (show_private)
        std::fputs(
            "   -h[private], --help[=private]  Print the help menu then exit; use "
            "'=private' to display internal options.\n",
            stderr);
    else
        std::fputs("   -h, --help            Print the help menu then exit.\n", stderr);
    exit_code = -1;
    return false;
}

bool parse_command_line(int argc, char** argv, run_options& options, int& exit_code) {
    const std::string program = argc > 0 && argv[0] ? argv[0] : "qvo-agent";
    optind = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "h::iufs::vro:c:t:d", long_options, nullptr);
        if (c == -1) break;
        switch (c) {
            case 0: break;
            case 'h':
                return print_usage(program, exit_code,
                                   optarg && std::strcmp(optarg, "private") == 0);
            case 'i':
                if (options.uninstall) {
                    std::fputs("May not use -i in conjunction with -u\n\n", stderr);
                    return print_usage(program, exit_code, false);
                }
                options.install = true;
                options.service_mode = false;
                break;
            case 'u':
                if (options.install) {
                    std::fputs("May not use -u in conjunction with -i\n\n", stderr);
                    return print_usage(program, exit_code, false);
                }
                options.uninstall = true;
                options.service_mode = false;
                break;
            case 'f': options.service_mode = false; break;
            case 's':
                options.sim_endpoint = optarg
                                           ? make_http_endpoint(optarg)
                                           : std::make_shared<conn_endpoint>(
                                                 default_sim_host, default_sim_port, "http", "/");
                if (options.sim_endpoint->host.empty()) {
                    std::fputs(
                        "Invalid simulator path specified. Must be of format: "
                        "hostname:port\n\n",
                        stderr);
                    return print_usage(program, exit_code, false);
                }
                break;
            case 'v':
                std::fprintf(stdout, "Veltrano %s utility (%s)\n", program.c_str(),
                             agent_version_line().c_str());
                exit_code = 0;
                return false;
            case 'r':
                options.run_once = true;
                options.service_mode = false;
                break;
            case 'o':
                options.run_once = true;
                options.service_mode = false;
                options.output_path = optarg;
                break;
            case 'c': options.static_data_path = optarg; break;
            case 't': options.runtime_data_path = optarg; break;
            case 'd': options.debug = true; break;
            default:
                std::fprintf(stderr, "Invalid option %c\n", c);
                return print_usage(program, exit_code, false);
        }
    }
    options.verbose = verbose_flag;
    options.verify_assert = verify_assert_flag;
    options.console = !options.service_mode;
    return true;
}

bool init_agent_logging(const std::string& program,
                        const std::shared_ptr<settings_dir_helpers>& dirs, bool console,
                        int verbose) {
    g_verbose = verbose != 0;
    if (!dirs) return false;
    return setup_logging(dirs->static_data_dir() / "logcfg" / "logcfg_agent.properties", dirs,
                         program, console, verbose ? log_level_debug : log_level_from_file);
}

void reset_agent_options_for_test() {
    verbose_flag = 0;
    verify_assert_flag = 0;
}

}  // namespace qvo

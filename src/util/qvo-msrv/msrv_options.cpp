#include "util/qvo-msrv/msrv_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/qvo_mgmt/app/option_scanner.h"

namespace qvo {

namespace {

constexpr unsigned max_port = 49151;
constexpr int opt_no_daemonize = 2;
constexpr int opt_dump_alert_rules = 3;
constexpr int opt_login_banner = 4;

const char* const short_options = "h::iunp:H::rRk:C:N:Aaw::fvS::D:c:t:dm:lx::z";

std::string program_name = "qvo-msrv";

[[noreturn]] void usage_exit(const char* message) {
    std::fputs(message, stderr);
    print_usage(program_name, false);
    std::exit(-1);
}

// A port text: all digits, 1..49151.
bool parse_port(const char* text, unsigned& port) {
    if (!text || !*text) return false;
    unsigned long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > max_port) return false;
    }
    if (value < 1) return false;
    port = static_cast<unsigned>(value);
    return true;
}

}  // namespace

const char* msrv_version_text() {
    return QVO_MSRV_VERSION;
}

void print_usage(const std::string& program, bool include_private) {
    std::fprintf(stderr, "Veltrano %s utility (%s)\n", program.c_str(), msrv_version_text());
    std::fprintf(stderr, "usage: %s [OPTIONS]\n", program.c_str());
    std::fputs(
        "Run Options:\n"
        "   -u, --url                           Print out the primary UI URL and exit.\n"
        "   -l, --list-urls                     Print out the primary and all fail-over URLs and "
        "exit.\n"
        "   -f, --foreground                    Run in foreground rather than as a service / "
        "daemon.\n"
        "   -c, --cfg-path <path>               Path to static data files (if not specified, "
        "default location will be used).\n"
        "   -t, --runtime-data-path <path>      Path to runtime data files (if not specified, "
        "default location will be used).\n"
        "   --verbose                           Enable verbose (debug) logging.\n"
        "   --brief                             (default) Disable verbose (debug) logging.\n"
        "Configuration Options (these update configuration and exit):\n"
        "   -H[<hst>], --host[=<host>]          Set the (optionally specified) host the service is "
        "running on to <host>; current cleared if not specified.\n"
        "   -p, --port <num>                    Set the port the service is listening on to "
        "<num>.\n"
        "   -R, --remote-enabled                Enable remote access.\n"
        "   -r, --remote-disabled               Disable remote access.\n"
        "   -k, --remote-key <path>             Path to remote access key.\n"
        "   -C, --remote-certificate <path>     Path to remote access certificate.\n"
        "   -N, --remote-ca-chain <path>        Path to remote access CA Chain (optional).\n"
        "   -w[<pwd>], --password[=<password>]  Prompt for (or optionally accept) and set the "
        "administrator's password.\n"
        "   -A, --auto-auth-agents-enabled      Enable automatically authorize agents (Warning: "
        "This will decrease security).\n"
        "   -a, --auto-auth-agents-disabled     Disable automatically authorize agents.\n"
        "   -x, --address-list[=<address-list>] Access addresses for remote agents in single line "
        "format: [+|-]<address>[,[+|-]<address>]...\n"
        "   -z, --reset-address-list            Reset access addresses for remote agents and "
        "rescan the host's addresses\n",
        stderr);
    if (include_private)
        std::fputs(
            "Private Options:\n"
            "       --no-daemonize                  Run in the background, but do not remove "
            "session console.\n"
            "   -m, --mode <tag>                    Set an alternative operational mode. Tags: "
            "'vCenter', 'pellix'.\n"
            "       --dump-alert-rules <tag>        Display alert rules in specified format. Tags: "
            "'confluence-page'.\n"
            "   -S[<file>], --sim-history[=<file>]  Generate a simulated config history for "
            "testing; <file> is an xml file.\n"
            "   -D[<type>:<uuid>], --dump-history[=<type>:<uuid>]  Dump config history for objects "
            "of specified type and uuid.\n"
            "       --login-banner                  Display custom login banner.\n"
            "   -d, --create-db                     Just create the database files and exit.\n",
            stderr);
    std::fputs(
        "Help Options:\n"
        "   -v, --version                       Print the program name and version then exit.\n",
        stderr);
    std::fputs(include_private
                   ? "   -h[private], --help[=private]       Print the help menu then exit.\n"
                   : "   -h, --help                          Print the help menu then exit.\n",
               stderr);
}

msrv_run_options& parse_command_line(msrv_run_options& options, config_bootstrap_data& data,
                                     int argc, char** argv) {
    if (argc > 0 && argv[0]) {
        program_name = argv[0];
        const auto slash = program_name.rfind('/');
        if (slash != std::string::npos) program_name = program_name.substr(slash + 1);
    }
    options.bootstrap = &data;
    const option long_options[] = {
        {"verbose", no_argument, &options.verbose, 1},
        {"brief", no_argument, &options.verbose, 0},
        {"help", optional_argument, nullptr, 'h'},
        {"install", no_argument, nullptr, 'i'},
        {"uninstall", no_argument, nullptr, 'n'},
        {"port", required_argument, nullptr, 'p'},
        {"host", optional_argument, nullptr, 'H'},
        {"remote-enabled", no_argument, nullptr, 'R'},
        {"remote-disabled", no_argument, nullptr, 'r'},
        {"remote-key", required_argument, nullptr, 'k'},
        {"remote-certificate", required_argument, nullptr, 'C'},
        {"remote-ca-chain", required_argument, nullptr, 'N'},
        {"auto-auth-agents-enabled", no_argument, nullptr, 'A'},
        {"auto-auth-agents-disabled", no_argument, nullptr, 'a'},
        {"password", optional_argument, nullptr, 'w'},
        {"url", no_argument, nullptr, 'u'},
        {"foreground", no_argument, nullptr, 'f'},
        {"no-daemonize", no_argument, nullptr, opt_no_daemonize},
        {"version", no_argument, nullptr, 'v'},
        {"sim-history", optional_argument, nullptr, 'S'},
        {"dump-history", required_argument, nullptr, 'D'},
        {"cfg-path", required_argument, nullptr, 'c'},
        {"runtime-data-path", required_argument, nullptr, 't'},
        {"create-db", no_argument, nullptr, 'd'},
        {"mode", required_argument, nullptr, 'm'},
        {"dump-alert-rules", required_argument, nullptr, opt_dump_alert_rules},
        {"list-urls", no_argument, nullptr, 'l'},
        {"address-list", optional_argument, nullptr, 'x'},
        {"reset-address-list", no_argument, nullptr, 'z'},
        {"login-banner", required_argument, nullptr, opt_login_banner},
        {nullptr, 0, nullptr, 0},
    };
    for (;;) {
        const int c = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (c == -1) break;
        switch (c) {
            case 0: break;
            case 'h':
                print_usage(program_name, optarg && std::strcmp(optarg, "private") == 0);
                std::exit(0);
            case 'i':
                if (options.uninstall) usage_exit("May not use -i in conjunction with -u\n\n");
                options.install = true;
                break;
            case 'n':
                if (options.install) usage_exit("May not use -u in conjunction with -i\n\n");
                options.uninstall = true;
                break;
            case 'p': {
                if (!optarg) usage_exit("\nNo argument in optarg!\n\n");
                unsigned port = 0;
                if (!parse_port(optarg, port)) {
                    std::fprintf(stderr, "\nPort must be between 1 and %u\n\n", max_port);
                    print_usage(program_name, false);
                    std::exit(-1);
                }
                data.port = port;
                options.configure = true;
                break;
            }
            case 'H':
                if (optarg) config_bootstrap_data::set_text(data.host, optarg);
                data.host_given = 1;
                options.configure = true;
                break;
            case 'R':
                data.remote_access = 1;
                options.configure = true;
                break;
            case 'r':
                data.remote_access = 0;
                options.configure = true;
                break;
            case 'k':
                config_bootstrap_data::set_text(data.private_key_path, optarg);
                options.configure = true;
                break;
            case 'C':
                config_bootstrap_data::set_text(data.ssl_cert_path, optarg);
                options.configure = true;
                break;
            case 'N':
                config_bootstrap_data::set_text(data.ca_chain_path, optarg);
                options.configure = true;
                break;
            case 'A':
                data.auto_authorize_agents = 1;
                options.configure = true;
                break;
            case 'a':
                data.auto_authorize_agents = 0;
                options.configure = true;
                break;
            case 'w':
                if (optarg) {
                    if (std::strlen(optarg) < 8) {
                        std::fputs("Passwords must be at least 8 characters. Aborting...\n",
                                   stderr);
                        std::exit(-1);
                    }
                    config_bootstrap_data::set_text(data.admin_password, optarg);
                    // Keep the password out of the process's visible command line.
                    const std::size_t n = std::strlen(optarg);
                    for (std::size_t i = 0; i < n; ++i) optarg[i] = i < 8 ? '*' : '\0';
                }
                data.password_given = 1;
                options.configure = true;
                break;
            case 'u': options.print_url = true; break;
            case 'f':
                options.run_as_service = false;
                options.foreground = true;
                break;
            case opt_no_daemonize:
                options.run_as_service = false;
                options.foreground = false;
                break;
            case 'v':
                std::printf("Veltrano %s utility (%s)\n", program_name.c_str(),
                            msrv_version_text());
                std::exit(0);
            case 'S':
                options.run_as_service = false;
                options.sim_history = true;
                if (optarg) options.sim_history_file = optarg;
                break;
            case 'D':
                options.run_as_service = false;
                options.foreground = true;
                options.dump_history = true;
                options.dump_history_spec = optarg;
                break;
            case 'c': options.cfg_path = optarg; break;
            case 't': options.runtime_data_path = optarg; break;
            case 'd':
                options.run_as_service = false;
                options.foreground = true;
                options.create_db = true;
                break;
            case 'm':
                if (std::strcmp(optarg, "vCenter") == 0) {
                    data.operational_mode = 1;
                } else if (std::strcmp(optarg, "pellix") == 0) {
                    data.operational_mode = 2;
                } else {
                    std::fprintf(stderr, "Unknown mode tag (%s). Aborting.\n", optarg);
                    std::exit(-1);
                }
                data.remote_access = 1;
                options.configure = true;
                break;
            case opt_dump_alert_rules:
                options.run_as_service = false;
                options.foreground = true;
                options.dump_alert_rules = true;
                options.alert_rules_format = optarg;
                break;
            case 'l': options.list_urls = true; break;
            case 'x':
                if (optarg) {
                    config_bootstrap_data::set_text(data.address_list, optarg);
                    data.address_list_given = 1;
                } else {
                    data.show_address_list = 1;
                }
                options.configure = true;
                break;
            case 'z':
                config_bootstrap_data::set_text(data.address_list, "");
                data.address_list_given = 1;
                options.configure = true;
                break;
            case opt_login_banner:
                options.login_banner = true;
                options.login_banner_file = optarg;
                break;
            default:
                std::fputs("\nInvalid option ?\n", stderr);
                print_usage(program_name, false);
                std::exit(-1);
        }
    }
    options.debug_logging = options.verbose != 0;
    if (options.configure) {
        options.run_as_service = false;
        options.foreground = true;
    }
    return options;
}

}  // namespace qvo

#include "driver/host/host_options.h"

#include <cstdlib>
#include <cstring>

namespace qvo::driver_host {

const char host_usage[] =
    "Usage: nimbrel_kbl4 [--card FILE]... [--cards N] [--log FILE] [--max-connections N]\n"
    "                    [--format-blank] [--quiet] [--help]\n"
    "\n"
    "Runs the nimbrel_kbl4 driver in the foreground over the kernel stand-in, with\n"
    "simulated cards on a simulated PCI bus. Each card's control device is the\n"
    "socket zdvN in the device folder. SIGINT or SIGTERM unloads the driver\n"
    "cleanly (cards detached) and ends the program.\n"
    "\n"
    "  --card FILE   add a card described by the JSON file FILE (repeatable)\n"
    "  --cards N     add N cards of the default description (default: 1 when no\n"
    "                --card is given; 0 runs the driver with no card)\n"
    "  --log FILE    log file (default: nimbrel_kbl4.log in the state folder)\n"
    "  --max-connections N\n"
    "                open handles allowed per control device (default: 64);\n"
    "                one more is refused with ERROR_NO_SYSTEM_RESOURCES\n"
    "  --format-blank\n"
    "                format a card that was never written with its defaults and\n"
    "                attach it; each disk's NBD URI is logged\n"
    "  --quiet       do not copy the log to stderr\n"
    "  --help        show this text\n"
    "\n"
    "Folders: the device folder is $QVO_DEV_DIR (else /run/qvo as root, else\n"
    "$XDG_RUNTIME_DIR/qvo); the state folder is $QVO_STATE_DIR (else /var/lib/qvo as\n"
    "root, else ~/.local/state/qvo).\n";

bool parse_host_options(int argc, char** argv, host_options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--format-blank") {
            options->format_blank = true;
        } else if (arg == "--quiet") {
            options->quiet = true;
        } else if (arg == "--card") {
            const char* v = value("--card");
            if (!v) return false;
            options->card_files.emplace_back(v);
        } else if (arg == "--cards") {
            const char* v = value("--cards");
            if (!v) return false;
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || n < 0 || n > 16) {
                *error = "--cards takes a number from 0 to 16";
                return false;
            }
            options->default_cards = static_cast<int>(n);
        } else if (arg == "--max-connections") {
            const char* v = value("--max-connections");
            if (!v) return false;
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || n < 1 || n > 4096) {
                *error = "--max-connections takes a number from 1 to 4096";
                return false;
            }
            options->max_connections = static_cast<std::size_t>(n);
        } else if (arg == "--log") {
            const char* v = value("--log");
            if (!v) return false;
            options->log_file = v;
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

}  // namespace qvo::driver_host

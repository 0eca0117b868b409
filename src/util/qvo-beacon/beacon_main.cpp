// qvo-beacon: switches one card's locator beacon on or off, or shows it, and
// can print the card's PCI address.
#include <cstdio>
#include <string>

#include "kbl/kbl.h"
#include "util/common/util_console.h"
#include "util/common/util_driver.h"
#include "util/common/util_options.h"
#include "util/common/util_program.h"

namespace {

using namespace qvo::util;

const util_long_option long_options[] = {
    {"on", qvo::no_argument, nullptr, '1'},   {"off", qvo::no_argument, nullptr, '0'},
    {"ppci", qvo::no_argument, nullptr, 'p'}, {"version", qvo::no_argument, nullptr, 'v'},
    {"help", qvo::no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0},
};

void usage(std::FILE* stream) {
    std::fprintf(stream, "Veltrano %s utility (%s)\n", program_name(), version_text());
    std::fflush(stream);
    print_notice();
    std::fputs(
        "\n"
        "Enable or disable the beacon for the card attached to <device-node>\n"
        "   <device-node> must be a control device (e.g. \\\\.\\zdv0)\n"
        "\n",
        stream);
    std::fprintf(stream, "Usage: %s <device-node>\n", program_name());
    std::fputs(
        "  Options:\n"
        "   -1, --on                Enable beacon of device <device-node>\n"
        "   -0, --off               Disable beacon of device <device-node>\n"
        "   -p, --ppci              Print the pci bus id of  <device-node>\n"
        "   -v, --version           Print version information\n"
        "   -h, --help              Print the help menu\n",
        stream);
    std::fflush(stream);
}

void print_state(const char* device, bool on) {
    std::printf("%s beacon %s\n", device, on ? "ON" : "OFF");
}

// Opens the card and does what was asked; the exit status.
int run(const char* device, bool set_requested, bool beacon_on, bool print_pci) {
    qvo_error e{};
    kbl_handle* h = nullptr;
    if (kbl_nmx_create_by_name(device, &h, &e) != 0 || kbl_open(h, &e) != 0) {
        std::fprintf(stderr, "Unable to open %s: %s\n", device, e.message);
        kbl_destroy(&h, nullptr);
        return util_exit_status(e.code);
    }
    int status = 0;
    if (print_pci) {
        if (kbl_has_pci_bus(h, &e) && kbl_has_pci_device(h, &e) && kbl_has_pci_function(h, &e)) {
            const unsigned function = kbl_pci_function(h, &e), slot = kbl_pci_device(h, &e),
                           bus = kbl_pci_bus(h, &e);
            std::printf("PCI address: %x:%x.%x\n", bus, slot, function);
        } else {
            std::fprintf(stderr, "Failed to get PCI address: %s\n", e.message);
            status = util_exit_status(e.code);
        }
    }
    if (set_requested) {
        if (kbl_set_beacon_state(h, beacon_on ? 1 : 0, &e) != 0) {
            std::fprintf(stderr, "Failed beacon call for %s: %s\n", device, e.message);
            status = util_exit_status(e.code);
        } else {
            print_state(device, beacon_on);
        }
    } else {
        print_state(device, kbl_beacon_state(h, &e) != 0);
    }
    if (kbl_close(h, &e) != 0) std::fprintf(stderr, "Failed to close %s: %s\n", device, e.message);
    kbl_destroy(&h, nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    take_program_name(argv);
    bool set_requested = false, beacon_on = false, print_pci = false;
    for (int c; (c = util_getopt_long(argc, argv, "01vhp", long_options)) != -1;) {
        switch (c) {
            case '1': set_requested = beacon_on = true; break;
            case '0': set_requested = true, beacon_on = false; break;
            case 'p': print_pci = true; break;
            case 'v': std::printf("%s\n", version_text()); return 0;
            case 'h': usage(stdout); return 0;
            default:
                std::fprintf(stderr, "Invalid option %c\n", c);
                usage(stderr);
                return 2;
        }
    }
    if (argc - qvo::optind != 1) {
        usage(stderr);
        return 2;
    }
    const char* device = argv[qvo::optind];
    int status = util_start_library(0, program_name());
    if (status == 0) status = run(device, set_requested, beacon_on, print_pci);
    kbl_fini();
    return status;
}

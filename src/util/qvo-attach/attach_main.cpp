// qvo-attach: attaches the named devices together (optionally only when
// clean, or with a forced rescan), shows their progress and reports each
// with the block device that appeared.
#include <cstdio>
#include <string>
#include <vector>

#include "kbl/kbl.h"
#include "util/common/util_batch.h"
#include "util/common/util_checks.h"
#include "util/common/util_console.h"
#include "util/common/util_driver.h"
#include "util/common/util_options.h"
#include "util/common/util_program.h"
#include "util/common/util_unit_name.h"

namespace {

using namespace qvo::util;

const util_long_option long_options[] = {
    {"clean", qvo::no_argument, nullptr, 'c'},
    {"rescan", qvo::no_argument, nullptr, 'r'},
    {"csi", qvo::no_argument, nullptr, 'i'},
    {"quiet", qvo::no_argument, nullptr, 'q'},
    {"quiet-progress", qvo::no_argument, nullptr, 'Q'},
    {"version", qvo::no_argument, nullptr, 'v'},
    {"help", qvo::no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

int usage(std::FILE* stream, int status) {
    std::fprintf(stream, "Veltrano %s utility (%s)\n", program_name(), version_text());
    std::fflush(stream);
    print_notice();
    std::fprintf(stream, "usage: %s <device-node> ...\n", program_name());
    std::fputs(
        "  Options:\n"
        "   -c, --clean             Attach only if clean.\n"
        "   -r, --rescan            Force a metadata rescan.\n"
        "   -q, --quiet             Disable progress messages.\n"
        "   -Q, --quiet-progress    Disable progress bar only.\n"
        "   -v, --version           Print version information.\n"
        "   -h, --help              Print the help menu.\n",
        stream);
    std::fflush(stream);
    return status;
}

struct settings {
    std::uint64_t scan_mode = 0;  // 1 clean only, 2 forced rescan
    bool quiet = false;
    bool quiet_progress = false;
};

void create_and_start(batch_device& d, const settings& s) {
    qvo_error* e = &d.error;
    if (kbl_nmx_create_by_name(d.name, &d.device, e) != 0 ||
        kbl_nmx_attach_create(d.device, &d.operation, e) != 0 ||
        kbl_nmx_attach_set_scan_mode(d.operation, s.scan_mode, e) != 0 ||
        kbl_op_start(d.operation, e) != 0)
        d.done = true;
}

void report_attached(const batch_device& d, const settings& s) {
    const bool already = d.error.code == 26;
    std::string disk;
    const bool named = d.device && util_unit_disk_name(d.device, &disk);
    if (s.quiet) {
        if (named) std::printf("%s\n", disk.c_str());
    } else if (named) {
        std::printf(" %s - %s.\n", disk.c_str(), already ? "already attached" : "attached");
    } else {
        std::printf(" %s - %s. (Warning: device name not available)\n", d.name,
                    already ? "already attached" : "attached");
    }
}

// The device's result; the exit status after it.
int report(const batch_device& d, const settings& s, int status) {
    const std::uint64_t code = d.error.code;
    if (code == 0 || code == 26) {
        report_attached(d, s);
        return status;
    }
    switch (code) {
        case 2: std::fprintf(stderr, "Error: Could not find device '%s'.\n", d.name); break;
        case 3:
            std::fprintf(stderr, "Error: Unable to open '%s'. Permission denied.\n", d.name);
            break;
        case 31:
            std::fprintf(stderr, "Error: Device '%s' does not contain persistent LEB map.\n",
                         d.name);
            std::fputs("   Please contact the device vendor.\n", stderr);
            break;
        case 47:
            std::fprintf(stderr, "Error: Unsupported data format version on '%s'.\n", d.name);
            std::fputs(
                "   Please extract old data using your previous driver,\n"
                "     re-format using qvo-format, then attach and restore your data.\n",
                stderr);
            break;
        default:
            std::fprintf(stderr, "Error: Device '%s' had an error while attaching. %s\n", d.name,
                         d.error.message);
            break;
    }
    std::fputs("Additional details about the error may be found in system logs.\n", stderr);
    return util_exit_status(code);
}

}  // namespace

int main(int argc, char** argv) {
    take_program_name(argv);
    if (argc < 2) return usage(stderr, 2);
    settings s;
    for (int c; (c = util_getopt_long(argc, argv, "criqQvh", long_options)) != -1;) {
        switch (c) {
            case 'c': s.scan_mode = 1; break;
            case 'r': s.scan_mode = 2; break;
            case 'q': s.quiet = s.quiet_progress = true; break;
            case 'Q': s.quiet_progress = true; break;
            case 'v': std::printf("%s\n", version_text()); return 0;
            case 'h': return usage(stdout, 0);
            default:  // -i included: known to the parser, refused here
                std::fprintf(stderr, "Invalid option %c\n", c);
                return usage(stderr, 2);
        }
    }
    if (util_check_elevation(program_name()) != 0) return 4;
    std::vector<batch_device> devices;
    if (qvo::optind >= argc) return usage(stderr, 2);
    if (!batch_from_operands(argc, argv, qvo::optind, &devices)) return 2;
    if (const int status = util_start_library(0, program_name())) {
        kbl_fini();
        return status;
    }
    for (batch_device& d : devices) create_and_start(d, s);
    if (!s.quiet_progress) batch_show_progress(devices, "Attaching", nullptr);
    batch_wait(devices);
    int status = 0;
    for (const batch_device& d : devices) status = report(d, s, status);
    for (batch_device& d : devices) {
        kbl_destroy(&d.operation, nullptr);
        kbl_destroy(&d.device, nullptr);
    }
    kbl_fini();
    return status;
}

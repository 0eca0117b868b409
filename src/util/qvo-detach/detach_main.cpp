// qvo-detach: detaches the named devices together, shows their progress and
// reports each under the name of the block device that went away. A disk
// the system cannot remove (a client holds it) fails the detach unless -f
// forces it, which may lose the client's data.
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
    {"force", qvo::no_argument, nullptr, 'f'},
    {"immediate", qvo::no_argument, nullptr, 'i'},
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
    std::fprintf(stream, "usage: %s [<options>] <device-node> ...\n", program_name());
    std::fputs(
        "  Options:\n"
        "   -f, --force          Force detach even if OS is busy. Loss of data may occur.\n"
        "   -q, --quiet          Disable progress messages.\n"
        "   -Q, --quiet-progress Disable progress bar only.\n"
        "   -v, --version        Print version information.\n"
        "   -h, --help           Print the help menu.\n",
        stream);
    std::fflush(stream);
    return status;
}

struct settings {
    bool force = false;
    bool quiet = false;
    bool quiet_progress = false;
};

struct detach_entry {
    std::string disk;  // the unit's block device, looked up while still attached
    bool named = false;
};

void create_and_start(batch_device& d, detach_entry& entry, const settings& s) {
    qvo_error* e = &d.error;
    if (kbl_nmx_create_by_name(d.name, &d.device, e) != 0) {
        d.done = true;
        return;
    }
    entry.named = util_unit_disk_name(d.device, &entry.disk);
    if (kbl_nmx_detach_create(d.device, &d.operation, e) != 0) {
        d.done = true;
        return;
    }
    if (kbl_nmx_detach_set_force(d.operation, s.force ? 1 : 0, e) != 0)
        std::fprintf(stderr, "Warning: failed to set force detach for device '%s'. %s\n", d.name,
                     e->message);
    if (kbl_op_start(d.operation, e) != 0) d.done = true;
}

int report(const batch_device& d, const detach_entry& entry, const settings& s, int status) {
    const std::uint64_t code = d.error.code;
    if (code == 0 || code == 26) {
        if (s.quiet) return status;
        if (code == 26)
            std::printf(" %s - already detached.\n", entry.named ? entry.disk.c_str() : d.name);
        else if (entry.named)
            std::printf(" %s - detached.\n", entry.disk.c_str());
        else
            std::printf(" %s - detached. (Warning: device name not available)\n", d.name);
        return status;
    }
    switch (code) {
        case 2: std::fprintf(stderr, "Error: Could not find device '%s'.\n", d.name); break;
        case 3:
            std::fprintf(stderr, "Error: Unable to open '%s'. Permission denied.\n", d.name);
            break;
        case 32: std::fprintf(stderr, "Error: failed to detach %s: device busy.\n", d.name); break;
        default:
            std::fprintf(stderr, "Error: Device '%s' had an error while detaching. %s\n", d.name,
                         d.error.message);
            break;
    }
    return util_exit_status(code);
}

}  // namespace

int main(int argc, char** argv) {
    take_program_name(argv);
    if (argc < 2) return usage(stderr, 2);
    settings s;
    for (int c; (c = util_getopt_long(argc, argv, "fvhiqQ", long_options)) != -1;) {
        switch (c) {
            case 'f': s.force = true; break;
            case 'i':
                if (!s.quiet)
                    std::fputs("Warning: immediate option not supported, ignoring.\n", stderr);
                break;
            case 'q': s.quiet = s.quiet_progress = true; break;
            case 'Q': s.quiet_progress = true; break;
            case 'v': std::printf("%s\n", version_text()); return 0;
            case 'h': return usage(stdout, 0);
            default: std::fprintf(stderr, "Error: Invalid option %c\n", c); return usage(stderr, 2);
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
    std::vector<detach_entry> entries(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) create_and_start(devices[i], entries[i], s);
    if (!s.quiet_progress) batch_show_progress(devices, "Detaching", nullptr);
    batch_wait(devices);
    int status = 0;
    for (std::size_t i = 0; i < devices.size(); ++i)
        status = report(devices[i], entries[i], s, status);
    for (batch_device& d : devices) {
        if (d.operation && kbl_destroy(&d.operation, &d.error) != 0)
            std::fprintf(stderr, "Warning: failed to destroy detach handle for device '%s'. %s\n",
                         d.name, d.error.message);
        kbl_destroy(&d.device, nullptr);
    }
    kbl_fini();
    return status;
}

// qvo-get-erase-count: the erase count of every logical erase block of one
// device, or of its retired blocks only, with a histogram and a summary.
#include <cstdio>

#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "util/common/util_console.h"
#include "util/common/util_driver.h"
#include "util/common/util_options.h"
#include "util/common/util_program.h"
#include "util/qvo-get-erase-count/erase_count_stats.h"

namespace {

using namespace qvo::util;
using qvo::erase_count::erase_stats;

const util_long_option long_options[] = {
    {"bad-blocks", qvo::no_argument, nullptr, 'b'}, {"summary", qvo::no_argument, nullptr, 's'},
    {"histogram", qvo::no_argument, nullptr, 'H'},  {"version", qvo::no_argument, nullptr, 'v'},
    {"help", qvo::no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0},
};

int usage(std::FILE* stream, int status) {
    std::fprintf(stream, "Veltrano %s utility (v%s)\n", program_name(), version_text());
    std::fflush(stream);
    print_notice();
    std::fputs("  Reports statistics on block erase counts.\n", stream);
    std::fprintf(stream, "usage: %s [<options>] <device-node>\n", program_name());
    std::fputs(
        "  Options:\n"
        "   -b, --bad-blocks    Report on retired blocks\n"
        "   -H, --histogram     Print a histogram of erase counts\n"
        "   -s, --summary       Only show summary of erase count\n"
        "   -v, --version       Print version information\n"
        "   -h, --help          Print the help menu\n",
        stream);
    std::fflush(stream);
    return status;
}

struct settings {
    bool retired_only = false;
    bool table = true;
    bool histogram = false;
};

void print_summary(const erase_stats& stats) {
    if (stats.blocks() == 0) {
        std::fputs("\nNo matching LEB's found.\n", stdout);
        return;
    }
    std::printf("\n Total matching blocks: %u\n", stats.blocks());
    std::printf(" Total erases: %8llu\n", static_cast<unsigned long long>(stats.total()));
    std::printf(" Min         : %8llu\n", static_cast<unsigned long long>(stats.min()));
    std::printf(" Max         : %8llu\n", static_cast<unsigned long long>(stats.max()));
    std::printf(" Avg         : %11.2f\n", stats.mean());
    std::printf(" SD          : %11.2f\n\n", stats.standard_deviation());
}

// Reads every block's count through the selected-LEB attributes; the exit status.
int report(kbl_handle* h, const char* device, const settings& s, qvo_error* e) {
    int status = 0;
    if (!kbl_has_selected_leb_erase_count(h, e)) {
        std::fprintf(stderr, "Error: Unable to get erase counts for %s: %s\n", device, e->message);
        status = util_exit_status(e->code);
    }
    std::printf(s.retired_only ? "Erase counts for retired blocks on device '%s':\n"
                               : "Erase counts for all blocks on device '%s':\n",
                device);
    if (s.table) std::fputs("Block\tErases\n", stdout);
    const std::uint32_t lebs = kbl_total_leb_count(h, e);
    if (e->code != 0) {
        // Without the block count there is nothing to report: not "no blocks".
        std::fprintf(stderr, "Error: Unable to get the block count of %s: %s\n", device,
                     e->message);
        return util_exit_status(e->code);
    }
    erase_stats stats;
    for (std::uint32_t i = 0; i < lebs; ++i) {
        kbl_set_selected_leb(h, i, e);
        const std::uint32_t count = kbl_selected_leb_erase_count(h, e);
        if (e->code != 0) {
            std::printf("%5u NOT AVAILABLE\n", i);
            continue;
        }
        const bool retired = kbl_selected_leb_bad(h, e) != 0;
        if (s.retired_only && !retired) continue;
        if (s.table) std::printf("%5u %8u\n", i, count);
        stats.add(count);
    }
    if (s.histogram && stats.max() > 0) {
        std::fputs("Count\tLEBs\n", stdout);
        for (const auto& [count, blocks] : stats.histogram())
            std::printf("%7llu %7u\n", static_cast<unsigned long long>(count), blocks);
    }
    print_summary(stats);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    take_program_name(argv);
    settings s;
    for (int c; (c = util_getopt_long(argc, argv, "bsvhH", long_options)) != -1;) {
        switch (c) {
            case 'b': s.retired_only = true; break;
            case 's': s.table = false; break;
            case 'H': s.histogram = true, s.table = false; break;
            case 'v': std::printf("%s\n", version_text()); return 0;
            case 'h': return usage(stdout, 0);
            default: std::fprintf(stderr, "Invalid option %c\n", c); return usage(stderr, 2);
        }
    }
    if (argc - qvo::optind != 1) {
        std::fputs("Error: Wrong number of arguments\n\n", stderr);
        return usage(stderr, 2);
    }
    const char* device = argv[qvo::optind];
    // The per-block counts are restricted: the library's own access code
    // (a setting) unlocks them.
    kbl::load_access_code_setting();
    if (const int status = util_start_library(kbl::library_access_code(), program_name())) {
        kbl_fini();
        return status;
    }
    qvo_error e{};
    kbl_handle* h = nullptr;
    if (kbl_nmx_create_by_name(device, &h, &e) != 0 || kbl_open(h, &e) != 0) {
        std::fprintf(stderr, "Error: Unable to open %s: %s\n", device, e.message);
        kbl_destroy(&h, nullptr);
        kbl_fini();
        return 3;
    }
    const int status = report(h, device, s, &e);
    if (kbl_close(h, &e) != 0)
        std::fprintf(stderr, "Error: Failed to close %s: %s\n", device, e.message);
    kbl_destroy(&h, nullptr);
    kbl_fini();
    return status;
}

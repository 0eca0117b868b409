// qvo-read-lebmap: writes one device's media event log as XML (or, with -m,
// its LEB mapping text) to standard output or to a file. A file is written
// whole or not at all.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "util/common/util_console.h"
#include "util/common/util_driver.h"
#include "util/common/util_options.h"
#include "util/common/util_output_file.h"
#include "util/common/util_program.h"

namespace {

using namespace qvo::util;

const util_long_option long_options[] = {
    {"version", qvo::no_argument, nullptr, 'v'},
    {"help", qvo::no_argument, nullptr, 'h'},
    {"map", qvo::no_argument, nullptr, 'm'},
    {nullptr, 0, nullptr, 0},
};

int usage(std::FILE* stream, int status) {
    std::fprintf(stream, "Veltrano %s utility (%s)\n", program_name(), version_text());
    std::fflush(stream);
    print_notice();
    std::fputs("   Reads the media event log out of the device.\n", stream);
    std::fprintf(stream, "usage: %s [Options] <device-node> [file]\n", program_name());
    std::fputs(
        "\n"
        "  <device-node>: Tarvex control node, e.g. /dev/zdv0.\n"
        "  [file]:        name of the output file to generate.\n"
        "  Options:\n"
        "   -v, --version       Print version information\n"
        "   -h, --help          Print this help\n",
        stream);
    std::fflush(stream);
    return status;
}

// Writes the mapping or the log of the open device to `out`; the status.
int write_text(kbl_handle* device, bool map_mode, std::FILE* out, qvo_error* e) {
    if (map_mode) {
        if (!kbl_has_leb_mapping(device, e)) {
            std::fprintf(stderr, "Error: Failed to read LEB mapping: %s\n", e->message);
            return util_exit_status(e->code);
        }
        std::fputs(kbl_leb_mapping(device, e), out);
        return 0;
    }
    kbl_handle* mel = nullptr;
    if (kbl_nmx_mel_create(&mel, e) != 0) {
        std::fprintf(stderr, "Error: Failed to create MEL handle: %s\n", e->message);
        return 1;
    }
    std::unique_ptr<kbl_handle*, void (*)(kbl_handle**)> release(
        &mel, [](kbl_handle** h) { kbl_destroy(h, nullptr); });
    kbl_nmx_mel_set_pretty_print(mel, 1, nullptr);
    if (kbl_nmx_mel_read_from_nmx(mel, device, e) != 0) {
        std::fprintf(stderr, "Error: Failed to read MEL: %s\n", e->message);
        return util_exit_status(e->code);
    }
    const char* xml = nullptr;
    const std::uint64_t code = kbl_nmx_mel_write_to_xml(mel, &xml, e);
    if (code != 0 || !xml) {
        std::fprintf(stderr, "Error: Failed to write MEL: %s\n", e->message);
        return util_exit_status(code ? code : e->code);
    }
    std::fputs(xml, out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    take_program_name(argv);
    bool map_mode = false;
    for (int c; (c = util_getopt_long(argc, argv, "vhm", long_options)) != -1;) {
        if (c == 'm') {
            map_mode = true;
            continue;
        }
        if (c == 'h') return usage(stdout, 0);
        if (c == 'v') {
            std::printf("%s\n", version_text());
            return 0;
        }
        std::fprintf(stderr, "Invalid option %c\n", c);
        return usage(stderr, 2);
    }
    if (qvo::optind >= argc) {
        std::fputs("Wrong number of arguments\n\n", stderr);
        return usage(stderr, 2);
    }
    const char* device = argv[qvo::optind];
    util_output_file file;
    std::FILE* out = stdout;
    if (qvo::optind + 1 < argc) {
        if (!file.open(argv[qvo::optind + 1])) {
            std::fprintf(stderr, "Error: Unable to create file for writing: %s",
                         std::strerror(errno));
            return 1;
        }
        out = file.stream();
    }
    // The LEB mapping is restricted: the library's own access code (a
    // setting) unlocks it.
    kbl::load_access_code_setting();
    int status = util_start_library(kbl::library_access_code(), program_name());
    qvo_error e{};
    kbl_handle* h = nullptr;
    if (status == 0 && (kbl_nmx_create_by_name(device, &h, &e) != 0 || kbl_open(h, &e) != 0)) {
        std::fprintf(stderr, "Error: Unable to open %s: %s\n", device, e.message);
        status = 3;
    } else if (status == 0) {
        status = write_text(h, map_mode, out, &e);
        if (kbl_close(h, &e) != 0)
            std::fprintf(stderr, "Error: Failed to close %s: %s\n", device, e.message);
    }
    kbl_destroy(&h, nullptr);
    kbl_fini();
    if (status == 0 && out != stdout && !file.commit()) {
        std::fprintf(stderr, "Error: Unable to write %s: %s\n", argv[qvo::optind + 1],
                     std::strerror(errno));
        status = 1;
    }
    return status;
}

// qvo-format's options and usage text.
#include <cstdlib>
#include <cstring>

#include "util/common/util_options.h"
#include "util/common/util_program.h"
#include "util/qvo-format/format_settings.h"

namespace qvo::format_tool {
namespace {

constexpr const char* short_options = "Ab:s:fo:qQe::PRryvh";
constexpr std::uint64_t sector_size_limit = 0xFFFFFFFFull;

const util::util_long_option long_options[] = {
    {"block-size", qvo::required_argument, nullptr, 'b'},
    {"device-size", qvo::required_argument, nullptr, 's'},
    {"overformat", qvo::required_argument, nullptr, 'o'},
    {"sparse", qvo::optional_argument, nullptr, 'e'},
    {"enable-atomic-writes", qvo::no_argument, nullptr, 'A'},
    {"enable-persistent-trim", qvo::no_argument, nullptr, 'P'},
    {"slow-rescan", qvo::no_argument, nullptr, 'R'},
    {"fast-rescan", qvo::no_argument, nullptr, 'r'},
    {"force", qvo::no_argument, nullptr, 'f'},
    {"quiet", qvo::no_argument, nullptr, 'q'},
    {"quiet-progress", qvo::no_argument, nullptr, 'Q'},
    {"yes", qvo::no_argument, nullptr, 'y'},
    {"version", qvo::no_argument, nullptr, 'v'},
    {"help", qvo::no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

parse_result usage_error() {
    print_usage(stderr);
    return {false, 2};
}

// -s and -o: one of them, once.
bool take_size(char option, const char* text, run_settings& s) {
    if (s.size_given) {
        std::fputs("Error: Only one of -o and/or -s may be used at a time.\n", stderr);
        return false;
    }
    size_value v;
    if (!parse_size_argument(option, text, "BKMGTP%", false, true, v)) return false;
    s.size_given = true;
    s.overformat = s.overformat || option == 'o';
    s.size_is_percent = v.is_percent;
    s.size_percent = v.percent;
    s.size_bytes = v.bytes;
    return true;
}

bool take_sector_size(const char* text, run_settings& s) {
    size_value v;
    if (!parse_size_argument('b', text, "BK", true, false, v)) return false;
    // The library takes a 32-bit sector size: a larger one is refused, not cut.
    if (v.bytes > sector_size_limit) {
        std::fprintf(stderr, "Invalid argument '%s' for -%c. Size must be less than %llu\n", text,
                     'b', static_cast<unsigned long long>(sector_size_limit + 1));
        return false;
    }
    s.sector_size_bytes = v.bytes;
    return true;
}

}  // namespace

void print_usage(std::FILE* stream) {
    std::fprintf(stream, "Veltrano format utility (v%s)\n", util::version_text());
    std::fflush(stream);
    util::print_notice();
    std::fprintf(stream, "usage: %s [options] <device>\n", util::program_name());
    std::fputs(
        "    [B,K,M,G,T,P,%] are <u>nits: Bytes, KBytes, MBytes, GBytes, TBytes, PBytes and "
        "percent.\n"
        "  Options: \n"
        "   -b <size>[B,K]  --block-size   Set the block (sector) size, in Bytes or KiBytes (base "
        "2).\n"
        "   -s <size>[<u>]  --device-size  Size to format device where max size is default "
        "capacity.\n"
        "   -o <size>[<u>]  --overformat   Overformat device size where max size is maximum "
        "physical "
        "capacity.\n"
        "   -e[<size>[%]]  --sparse        Sparse format with an optional logical sector count "
        "(physical "
        "size is defined by -s option).\n",
        stream);
    std::fprintf(
        stream,
        "                                  Default = maximum that can be addressed: %llu).\n",
        1ull << 48);
    std::fputs(
        "                                  % means a percentage of the default.\n"
        "   -A  --enable-atomic-writes     Make atomic writes feature available on the device.\n"
        "   -P  --enable-persistent-trim   Make persistent trim feature available on the device.\n"
        "   -R  --slow-rescan              Disable fast rescan on unclean shutdown to reclaim some "
        "capacity.\n"
        "   -f  --force                    Force formatting outside standard limits.\n"
        "   -q  --quiet                    Disable progress messages.\n"
        "   -Q  --quiet-progress           Disable progress bar only.\n"
        "   -y  --yes                      Auto answer 'yes' to all confirmation requests.\n"
        "   -v  --version                  Print version information.\n"
        "   -h  --help                     Print the help menu.\n",
        stream);
    std::fflush(stream);
}

parse_result parse_command_line(int argc, char** argv, run_settings& s) {
    util::take_program_name(argv);
    if (argc < 2) return usage_error();
    for (int c; (c = util::util_getopt_long(argc, argv, short_options, long_options)) != -1;) {
        switch (c) {
            case 'A': s.atomic_writes = true; break;
            case 'P': s.persistent_trim = true; break;
            case 'R': s.eb_index_type = 2; break;
            case 'r':
                s.eb_index_type = 1;
                if (!s.quiet)
                    std::fputs(
                        "\nWarning: The fast-rescan option is deprecated and is now default "
                        "behavior.\n\n",
                        stdout);
                break;
            case 'f': s.force = true; break;
            case 'q': s.quiet = s.quiet_progress = true; break;
            case 'Q': s.quiet_progress = true; break;
            case 'y': s.assume_yes = true; break;
            case 'b':
                if (!take_sector_size(qvo::optarg, s)) return {false, 2};
                break;
            case 's':
            case 'o':
                if (!take_size(static_cast<char>(c), qvo::optarg, s)) return {false, 2};
                break;
            case 'e':
                s.sparse = true;
                if (qvo::optarg && !parse_sparse_argument(qvo::optarg, s)) return {false, 2};
                break;
            case 'v': std::printf("%s\n", util::version_text()); return {false, 0};
            case 'h': print_usage(stdout); return {false, 0};
            default: return usage_error();
        }
    }
    for (int i = qvo::optind; i < argc; ++i) s.devices.emplace_back(argv[i]);
    if (s.devices.empty()) return usage_error();
    if (s.devices.size() > 256) {
        std::fputs("Error: At most 256 devices may be formatted at once.\n", stderr);
        return {false, 2};
    }
    return {true, 0};
}

}  // namespace qvo::format_tool

// qvo-update-tarvex's options and usage text.
#include "util/qvo-update-tarvex/update_options.h"

#include <cerrno>
#include <cstdlib>

#include "util/common/util_options.h"
#include "util/common/util_program.h"

namespace qvo::update_tool {

namespace {

enum long_only : int {
    opt_nor_address = 256,
    opt_fpga,
    opt_bypass_ecc,
    opt_bypass_barrier,
    opt_bypass_uptodate,
    opt_ctrl_pdi,
    opt_adapter_pdi,
    opt_optrom,
    opt_optrom_clear,
    opt_optrom_address,
    opt_attached,
    opt_enable_uefi,
    opt_disable_uefi,
    opt_nce,
    opt_ecc1,
};

const util::util_long_option long_options[] = {
    {"help", qvo::no_argument, nullptr, 'h'},
    {"force", qvo::no_argument, nullptr, 'f'},
    {"pretend", qvo::no_argument, nullptr, 'p'},
    {"part", qvo::required_argument, nullptr, 'P'},
    {"list", qvo::no_argument, nullptr, 'l'},
    {"clear-lock", qvo::no_argument, nullptr, 'c'},
    {"quiet", qvo::no_argument, nullptr, 'q'},
    {"quiet-progress", qvo::no_argument, nullptr, 'Q'},
    {"version", qvo::no_argument, nullptr, 'v'},
    {"device", qvo::required_argument, nullptr, 'd'},
    {"all-yes", qvo::no_argument, nullptr, 'y'},
    {"NORaddr", qvo::required_argument, nullptr, opt_nor_address},
    {"fpga", qvo::no_argument, nullptr, opt_fpga},
    {"bypass-ecc", qvo::no_argument, nullptr, opt_bypass_ecc},
    {"bypass-barrier", qvo::no_argument, nullptr, opt_bypass_barrier},
    {"bypass-uptodate", qvo::no_argument, nullptr, opt_bypass_uptodate},
    {"ctrl-pdi", qvo::no_argument, nullptr, opt_ctrl_pdi},
    {"adapter-pdi", qvo::no_argument, nullptr, opt_adapter_pdi},
    {"optrom", qvo::no_argument, nullptr, opt_optrom},
    {"optrom-clear", qvo::no_argument, nullptr, opt_optrom_clear},
    {"NOROptRomAddr", qvo::required_argument, nullptr, opt_optrom_address},
    {"attached", qvo::no_argument, nullptr, opt_attached},
    {"enable-uefi", qvo::no_argument, nullptr, opt_enable_uefi},
    {"disable-uefi", qvo::no_argument, nullptr, opt_disable_uefi},
    {"nce", qvo::no_argument, nullptr, opt_nce},
    {"ecc1", qvo::no_argument, nullptr, opt_ecc1},
    {nullptr, 0, nullptr, 0},
};

// A NOR address: decimal, hexadecimal after 0x, octal after a leading 0.
bool parse_address(const char* text, std::uint32_t* out) {
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (errno || end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

void selective(update_settings& s, bool* program, std::uint32_t reported) {
    s.all_components = false;
    if (program) *program = true;
    if (reported <= kbl::part_ecc1) s.reported = reported;
}

parse_result usage_error() {
    print_usage(stderr);
    return {false, 2};
}

}  // namespace

void print_usage(std::FILE* stream) {
    std::fprintf(stream, "Veltrano %s utility (%s)\n", util::program_name(), util::version_text());
    std::fflush(stream);
    util::print_notice();
    const char* name = util::program_name();
    std::fprintf(stream, "Summary: %s is a tool for updating Tarvex firmware\n", name);
    std::fputs("\n", stream);
    std::fprintf(stream, "Usage: %s [OPTION] qfwfile\n", name);
    std::fputs(
        "   By default all Veltrano devices will be upgraded with firmware from the qfw file.\n"
        "   -f --force                    force upgrade (bypass all validation) \n"
        "                                     (Note: may result in data loss)\n"
        "      --bypass-barrier            bypass barrier version validation \n"
        "      --bypass-uptodate           bypass already up to date validation \n"
        "   -d --device                    specify a device to update (for example: /dev/zdv0)\n"
        "   -p --pretend                   show what updates would be done\n"
        "                                     (firmware will not be modified)\n"
        "   -l --list                      list the firmware available in the archive\n"
        "   -c --clear-lock                clears locks placed on a device\n"
        "   -q --quiet                     disable progress messages\n"
        "   -Q --quiet-progress            disable progress bar only\n"
        "   -y --all-yes                   confirm all warning messages \n"
        "   -v --version                   display version information\n"
        "   -h --help                      help message (this screen)\n",
        stream);
}

parse_result parse_command_line(int argc, char** argv, update_settings& s) {
    for (;;) {
        const int c = util::util_getopt_long(argc, argv, "hfd:pqQyP:clvd:", long_options);
        if (c == -1) break;
        switch (c) {
            case 'h': print_usage(stdout); return {false, 0};
            case 'v': std::fprintf(stderr, "%s\n", util::version_text()); return {false, 0};
            case 'f': s.force = s.bypass_barrier = s.bypass_uptodate = true; break;
            case 'p': s.pretend = true; break;
            case 'P':
                s.part_given = true;
                s.part_number = qvo::optarg;
                break;
            case 'l': s.list = true; break;
            case 'c': s.clear_lock = true; break;
            case 'q': s.quiet = s.quiet_progress = true; break;
            case 'Q': s.quiet_progress = true; break;
            case 'y': s.assume_yes = true; break;
            case 'd':
                if (s.devices.size() == max_devices) {
                    std::fprintf(stderr, "Error: At most %zu devices may be updated at once.\n",
                                 max_devices);
                    return {false, 2};
                }
                s.devices.emplace_back(qvo::optarg);
                break;
            case opt_nor_address:
            case opt_optrom_address: {
                std::uint32_t v = 0;
                if (!parse_address(qvo::optarg, &v)) return usage_error();
                if (c == opt_nor_address) {
                    s.nor_address_given = true;
                    s.nor_address = v;
                } else {
                    s.optrom_address_given = true;
                    s.optrom_address = v;
                }
                break;
            }
            case opt_fpga: selective(s, &s.program_fpga, kbl::part_controller); break;
            case opt_bypass_ecc: break;
            case opt_bypass_barrier: s.bypass_barrier = true; break;
            case opt_bypass_uptodate: s.bypass_uptodate = true; break;
            case opt_ctrl_pdi: selective(s, &s.program_ctrlpdi, kbl::part_smpctrl); break;
            case opt_adapter_pdi: selective(s, &s.program_adaptpdi, kbl::part_smpadapt); break;
            case opt_optrom:
                selective(s, &s.program_optrom, kbl::part_uefi);
                s.wipe_optrom = false;
                break;
            case opt_optrom_clear:
            case opt_disable_uefi:
                selective(s, &s.wipe_optrom, 99);
                s.program_optrom = false;
                s.clear_lock = false;
                break;
            case opt_enable_uefi:
                s.program_optrom = true;
                s.wipe_optrom = false;
                break;
            case opt_attached: s.attached = true; break;
            case opt_nce: selective(s, &s.program_nce, kbl::part_nce); break;
            case opt_ecc1: selective(s, &s.program_ecc1, kbl::part_ecc1); break;
            default: return usage_error();
        }
    }
    return {true, 0};
}

parse_result check_operands(int argc, char** argv, update_settings& s) {
    const int operands = argc - qvo::optind;
    if (operands == 1 && !s.wipe_optrom) {
        s.archive = argv[qvo::optind];
        s.archive_given = true;
    } else if (!s.wipe_optrom) {
        return usage_error();
    }
    if (s.part_given && s.devices.empty()) {
        std::fputs("Error: you must specify a device (using -d) when using -P.\n", stderr);
        return {false, 2};
    }
    if (s.force && s.devices.empty()) {
        std::fputs("Error: you must specify a device (using -d) when using -f.\n", stderr);
        return {false, 2};
    }
    if (s.wipe_optrom && s.attached) {
        std::fputs("Error: you cannot perform an attached update when disabling UEFI.\n", stderr);
        return {false, 2};
    }
    if (s.attached && !s.quiet)
        std::fputs(
            "Note: The --attached option is no longer required and will be removed in a future "
            "release.\n",
            stdout);
    return {true, 0};
}

}  // namespace qvo::update_tool

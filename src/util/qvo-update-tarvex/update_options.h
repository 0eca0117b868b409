// qvo-update-tarvex's command line: the option state with its defaults, the
// usage text, and the parse with its mode checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kbl/qfw_archive.h"

namespace qvo::update_tool {

inline constexpr std::size_t max_devices = 256;

struct update_settings {
    bool all_components = true;
    std::uint32_t reported = kbl::part_controller;  // the component named in success lines
    bool program_fpga = false, program_ctrlpdi = false, program_adaptpdi = false;
    bool program_nce = false, program_ecc1 = false;
    bool program_optrom = false, wipe_optrom = false;
    bool bypass_barrier = false, bypass_uptodate = false;
    bool force = false, pretend = false;
    bool part_given = false;
    std::string part_number;
    bool nor_address_given = false, optrom_address_given = false;
    std::uint32_t nor_address = 0, optrom_address = 0;
    bool attached = false;
    bool list = false, clear_lock = false;
    bool quiet = false, quiet_progress = false, assume_yes = false;
    std::vector<std::string> devices;
    std::string archive;  // empty: none
    bool archive_given = false;
};

struct parse_result {
    bool run;  // false: exit with status
    int status;
};

void print_usage(std::FILE* stream);

// Parses the options (help and version end the run with status 0, a bad
// option with the usage text and status 2).
parse_result parse_command_line(int argc, char** argv, update_settings& s);
// The operand (the archive; none when the option ROM is only erased) and the
// mode checks: -P or -f without -d, --attached with the erase.
parse_result check_operands(int argc, char** argv, update_settings& s);

}  // namespace qvo::update_tool

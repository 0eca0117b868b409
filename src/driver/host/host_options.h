// The driver host's command line.
//
//   nimbrel_kbl4 [--card FILE]... [--cards N] [--log FILE] [--max-connections N]
//                [--format-blank] [--quiet] [--help]
//
// Each --card adds a simulated card described by FILE; --cards N adds N cards
// of the default description (default: one, when no --card is given). The
// log goes to FILE (default "nimbrel_kbl4.log" in the state folder) and, unless
// --quiet, to stderr. With --format-blank a card that was never written is
// formatted with its defaults and attached once it started.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace qvo::driver_host {

struct host_options {
    std::vector<std::filesystem::path> card_files;
    int default_cards = -1;  // -1: one when no card file is given
    std::filesystem::path log_file;
    std::size_t max_connections = 0;  // per control device; 0: the default
    bool format_blank = false;
    bool quiet = false;
    bool help = false;
};

extern const char host_usage[];

// False with `*error` set for an unknown option or a bad value.
bool parse_host_options(int argc, char** argv, host_options* options, std::string* error);

}  // namespace qvo::driver_host

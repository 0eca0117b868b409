// qvo-format's command line: the run settings one set of options gives every
// device, the size arguments' parser, and the usage text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvo::format_tool {

struct run_settings {
    bool quiet = false;
    bool quiet_progress = false;
    bool assume_yes = false;
    bool force = false;
    bool atomic_writes = false;
    bool persistent_trim = false;
    std::uint32_t eb_index_type = 1;
    bool size_given = false;
    bool overformat = false;
    bool size_is_percent = false;
    std::uint32_t size_percent = 100;
    std::uint64_t size_bytes = 0;
    std::uint64_t sector_size_bytes = 0;
    bool sparse = false;
    bool sparse_size_given = false;
    bool sparse_is_percent = false;
    std::uint32_t sparse_percent = 100;
    std::uint64_t sparse_sectors = 0;
    std::vector<std::string> devices;
};

// What parsing decided: run with the settings, or exit with `status`.
struct parse_result {
    bool run = false;
    int status = 0;
};

// Parses argv (operands become `devices`). Usage errors print their messages
// and the usage text on standard error and answer status 2; -h and -v answer
// status 0 after their output.
parse_result parse_command_line(int argc, char** argv, run_settings& settings);

// The usage text on `stream` (the notice line always on standard output).
void print_usage(std::FILE* stream);

// A size argument: false after its message on standard error.
struct size_value {
    bool is_percent = false;
    std::uint32_t percent = 0;
    std::uint64_t bytes = 0;
};
bool parse_size_argument(char option, const char* text, const char* units, bool binary,
                         bool unit_required, size_value& out);
// The sparse argument (-e attached): false after its message.
bool parse_sparse_argument(const char* text, run_settings& settings);

}  // namespace qvo::format_tool

// Runs a utility as a process for its tests: arguments, standard input, and
// what it wrote to standard output and standard error, with its exit status.
#pragma once

#include <string>
#include <vector>

namespace qvo::test {

struct program_result {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args`; `input` is its whole standard input. With
// `as_nobody` set, it runs as the unprivileged user nobody (setpriv).
program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = {}, bool as_nobody = false);

}  // namespace qvo::test

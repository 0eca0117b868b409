// Runs a shell command for the tests that check results with an independent
// tool (openssl, bzip2) and gives its standard output.
#pragma once

#include <string>

namespace qvo::test {

// Standard output of `command`; `ok` says whether it exited with status 0.
std::string run_command(const std::string& command, bool& ok);

}  // namespace qvo::test

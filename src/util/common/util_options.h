// Option parsing for the maintenance programs: the management programs'
// scanner, with its messages worded for the console ("Unknown option -- x",
// one line each on standard error). After -1 the operands are argv[optind]
// to the end.
#pragma once

#include "lib/qvo_mgmt/app/option_scanner.h"

namespace qvo::util {

using util_long_option = qvo::option;

// The next option's value, '?' after an error (message printed), or -1.
int util_getopt_long(int argc, char** argv, const char* short_options,
                     const util_long_option* long_options);

}  // namespace qvo::util

#include "util/common/util_options.h"

namespace qvo::util {

int util_getopt_long(int argc, char** argv, const char* short_options,
                     const util_long_option* long_options) {
    qvo::set_option_message_style(qvo::option_message_style::utility);
    return qvo::getopt_long(argc, argv, short_options, long_options, nullptr);
}

}  // namespace qvo::util

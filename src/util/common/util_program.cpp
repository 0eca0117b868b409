#include "util/common/util_program.h"

#include <cstdio>

#include "driver/port/driver_version.h"
#include "kbl/control_device.h"

namespace qvo::util {
namespace {

const char* name = "";

}  // namespace

const char* version_text() {
    return qvo::driver::driver_version_text;
}
const char* version_major() {
    return qvo::driver::driver_major_ver;
}
const char* version_minor() {
    return qvo::driver::driver_minor_ver;
}
const char* version_micro() {
    return qvo::driver::driver_micro_ver;
}

const char* take_program_name(char** argv) {
    if (argv && argv[0]) name = kbl::file_name_of_path(argv[0]);
    return name;
}

const char* program_name() {
    return name;
}

void print_notice() {
    std::fputs("Copyright (c) Veltrano, Inc. All rights reserved.\n", stdout);
    std::fflush(stdout);
}

}  // namespace qvo::util

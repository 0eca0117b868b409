// The operating system's product name the management API reports as the
// host's os_name: the system's major and minor version and whether it is a
// workstation (or, for 5.2, a server's R2 release) pick a name from a table
// of known releases; any other system is "Windows".
#pragma once

#include <string>

namespace qvo {

std::string os_version_name();

}  // namespace qvo

// The archive listing of qvo-update-tarvex -l: the archive's description and
// one row per component image it carries, per part section.
#pragma once

#include "kbl/qfw_archive.h"

namespace qvo::update_tool {

// Prints the listing of an open archive on standard output.
void update_print_archive(kbl::qfw_archive& archive);

}  // namespace qvo::update_tool

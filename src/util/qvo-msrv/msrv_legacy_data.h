// Data of a previous release in the runtime data directory: its "data"
// folder holds m1024.dat and an m1.dat whose version table says 1 or lower.
// Its upgrade is not part of this build, so such a folder stops the start
// (and the database job) with a message and changes nothing.
#pragma once

#include <filesystem>

namespace qvo {

bool previous_release_data_present(const std::filesystem::path& runtime_data_dir);
// True when there is nothing to upgrade; false (reported) otherwise.
bool prepare_legacy_data(const std::filesystem::path& runtime_data_dir);

}  // namespace qvo

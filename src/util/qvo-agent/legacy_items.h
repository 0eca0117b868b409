// Brings the agent's configuration and runtime items from the places where
// earlier installations kept them into the runtime data directory: the host
// identity file, the access-key and certificate folders, the configuration
// and update-interval files and the log folders, in that order. The first
// item whose copy fails ends the step with false.
//
// Access keys and certificates carry credentials: their legacy folders are
// taken only when owned by root or by this user and not writable by others;
// any other is left where it is, with a line on standard error.
#pragma once

#include <filesystem>
#include <memory>

#include "lib/qvo_mgmt/app/settings_dirs.h"

namespace qvo {

bool migrate_legacy_items(const std::shared_ptr<settings_dir_helpers>& dirs);

// Whether a folder may be trusted as a source of credentials.
bool trusted_credential_folder(const std::filesystem::path& folder);

}  // namespace qvo
